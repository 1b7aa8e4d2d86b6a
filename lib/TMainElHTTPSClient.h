#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/TElHTTPSClient.h"
#include "lib/TElX509CertificateValidator.h"
#include "lib/UVeskLIBClasses_Intf.h"
#include "lib/UVeskLIBInternetSettings.h"

// The client through which every HTTP and HTTPS request of the module goes, the factories that
// configure it from the connection settings, the proxy credentials the module remembers, and the
// check of the server certificate with its warning box.
namespace vesklib {

class TMainElHTTPSClient;

class TIdAuthentication {
 public:
  std::string UserName;
  std::string Password;
};

enum class TIdStatus { ftpAborted };

// Asked for proxy credentials before a Get; sets Handled when it filled Authentication.
using TAuthorizationEvent =
    std::function<void(TMainElHTTPSClient* Sender, TIdAuthentication& Authentication, bool& Handled)>;
// Told that the proxy refused the credentials.
using TStatusevent = std::function<void(TMainElHTTPSClient* ASender, TIdStatus AStatus, const std::string& AStatusText)>;
using TClientNotifyEvent = std::function<void(TMainElHTTPSClient* Sender)>;

// One thread at a time. A refused server certificate shows the warning box (ShowWarningBox) once
// and then fails the request with EHTTPClientError.
class TMainElHTTPSClient : public TElHTTPSClient {
 public:
  TMainElHTTPSClient();
  ~TMainElHTTPSClient() override;

  // GET into Stream; returns the status code, which it does not judge. Before the request, when a
  // shared-credentials proxy is in use without a user name, OnProxyAuthorization may supply one.
  // OnGetEnd fires afterwards, also when the request raised; ResponseCode is then 0.
  int Get(const std::string& URL, std::ostream& Stream) override;
  // The body when the status is 200, otherwise the empty text.
  std::string Get(const std::string& URL);
  // POST of Content; the answer body goes to Stream. Asks for no credentials and fires no OnGetEnd.
  int Post(const std::string& URL, std::string_view Content, std::ostream& Stream) override;

  void Disconnect() { Close(); }
  bool Connected() const { return Active(); }

  // The status code of the last Get; 0 while one runs and after a failed one.
  int ResponseCode() const { return FLastGetCode; }

  // Follow redirections (to https only). Off by default.
  bool RedirectionOn() const { return FollowRedirects(); }
  void SetRedirectionOn(bool value) { SetFollowRedirects(value); }

  TAuthorizationEvent OnProxyAuthorization;
  TStatusevent OnProxyStatus;
  TClientNotifyEvent OnGetEnd;

 private:
  void EnsureProxyCredentials();
  void ReceivingHeadersEvent(const std::vector<std::string>& lines);
  template <class Request>
  int WarnOnRefusedCertificate(Request request);

  int FLastGetCode = 0;
  std::string FPendingWarning;  // the warning of a certificate refused during the running request
};

// The proxy credentials remembered for the whole module, for the one proxy they were given for.
// Every member takes the module-wide credentials lock; any thread.
class THTTPAuth {
 public:
  std::string Serwer() const;
  std::string Port() const;
  // Store a different host or port, and forget the login and password that served the old one.
  void SetSerwer(const std::string& value);
  void SetPort(const std::string& value);
  // When the last prompt was confirmed.
  std::chrono::system_clock::time_point AuthTime() const;

  // Asks the registered login dialog for the credentials of the proxy, prefilled with the
  // remembered ones. Confirmed: remembers them and hands them over (Handled true). Cancelled:
  // forgets them. Without a dialog nothing happens. The dialog runs under the credentials lock.
  void OnAuthorization(TMainElHTTPSClient* Sender, TIdAuthentication& Authentication, bool& Handled);
  // The proxy refused the credentials: forget them.
  void OnStatus(TMainElHTTPSClient* ASender, TIdStatus AStatus, const std::string& AStatusText);

  // Serves the proxy host and port (forgetting the credentials when either changes) and gives out
  // the remembered login and password, in one hold of the lock.
  void ServeProxy(const std::string& host, const std::string& port, std::string& login, std::string& password);

 private:
  void ForgetLocked();

  std::string FPort;
  std::string FSerwer;
  std::chrono::system_clock::time_point FAuthTime{};
  std::string login;
  std::string password;
};

// The module-wide credentials; null until the first client that uses a proxy without a user name
// is built. Kept until the module is unloaded.
THTTPAuth* SharedHTTPAuth();

// The hook that yields a login dialog; none is registered by the module itself.
using TLoginPasswordFormFactory = std::function<std::shared_ptr<IVeskLIBLoginPasswordForm>()>;
void SetLoginPasswordFormFactory(TLoginPasswordFormFactory factory);
// The dialog the hook yields; null without a hook.
std::shared_ptr<IVeskLIBLoginPasswordForm> GetLoginPasswordForm();

// A new client for the settings (or none): no proxy when Settings is null or ignores proxies; else
// the user proxy with the settings' user name and password; else the system proxy when it is on.
// SSL chooses between the HTTP and the HTTPS proxy of separate proxy settings. A proxy used
// without a user name takes its credentials from SharedHTTPAuth.
std::unique_ptr<TMainElHTTPSClient> CreateHTTPClient(TVeskLIBInternetSettings* Settings, bool SSL);
// The same for a stored settings text.
std::unique_ptr<TMainElHTTPSClient> CreateHTTPClientFromSettings(std::string_view Settings, bool SSL);

// The texts of the reasons, in the order of the reason list, joined by ", ".
std::string ValidityReasonsText(const TSBCertificateValidityReasons& reasons);

// The check of a server certificate chain (DER, leaf first) for the host. True to accept; when it
// refuses, Warning is the text for the warning box.
bool ValidateServerCertificate(const std::vector<std::string>& chain_der, const std::string& host, std::string& Warning);

// The modal warning box "Uwaga!" with the error icon and an OK button. From a worker thread it is
// shown on the window thread through the window dispatcher when one is installed; one box is shown
// at a time. Returns when the user closed it.
void ShowWarningBox(const std::string& Text);

}  // namespace vesklib
