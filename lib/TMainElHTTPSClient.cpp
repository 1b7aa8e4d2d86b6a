/*
 * Builds the HTTPS clients the library uses and checks their servers' certificates.
 * CreateHTTPClient picks the proxy host and port from the internet settings. When the settings
 * give no proxy user name, the client is tied to one process-wide THTTPAuth, guarded by
 * g_auth_mutex, which remembers the login for one proxy and asks for it through the form factory.
 * During a request, a refused certificate chain leaves a warning text in FPendingWarning.
 * WarnOnRefusedCertificate shows that text in a message box only after the transport has thrown,
 * and then rethrows the transport's error.
 */
#include "lib/TMainElHTTPSClient.h"

#include <mutex>
#include <sstream>
#include <thread>

#include "lib/UVeskLIBUtils.h"
#include "platform/Dispatcher.h"
#include "platform/MessageBox.h"
#include "platform/TextCase.h"
#include "platform/UserInterface.h"

namespace vesklib {
namespace {

// Guards SharedHTTPAuth: its creation and every read or write of what it remembers.
std::mutex g_auth_mutex;
// Made once by EnsureSharedHTTPAuth and never replaced there, so the reference that the clients'
// proxy handlers keep stays valid.
std::unique_ptr<THTTPAuth> g_shared_auth;

// Guards only the factory. GetLoginPasswordForm copies the factory under this lock and calls it
// outside it, while OnAuthorization holds g_auth_mutex, so the lock order is auth, then factory.
std::mutex g_factory_mutex;
TLoginPasswordFormFactory g_login_form_factory;

// Held while a warning box is up, so that boxes from several send threads come one after another.
std::mutex g_warning_box_mutex;

constexpr char kWarningCaption[] = "Uwaga!";

// The reference outlives the lock because the object is created here at most once.
THTTPAuth& EnsureSharedHTTPAuth() {
  std::lock_guard lock(g_auth_mutex);
  if (!g_shared_auth) g_shared_auth = std::make_unique<THTTPAuth>();
  return *g_shared_auth;
}

// A port text as a number; a text that is no number, or no port number, gives 0.
int PortNumber(const std::string& text) {
  // For example, "8080" gives 8080, while "70000" or "abc" gives 0.
  const std::optional<int32_t> value = ParseInteger(text);
  return value && *value >= 0 && *value <= 65535 ? *value : 0;
}

bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Each "%s" takes the next argument in order. Once the arguments run out, the rest is copied as
// written: "%s:%s" with {"a"} gives "a:%s".
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

void ShowBoxNow(const std::string& text) {
  platform::UserInterface()->MessageBox(text, kWarningCaption, platform::mb::kOk | platform::mb::kIconError);
}

}  // namespace

// ---- TMainElHTTPSClient ----

TMainElHTTPSClient::TMainElHTTPSClient() {
  // The check runs inside the transport, so a refusal only records its warning here. The box comes
  // later, from WarnOnRefusedCertificate, once the request has failed.
  OnCertificateValidate = [this](const std::vector<std::string>& chain, const std::string& host) {
    std::string warning;
    const bool accepted = ValidateServerCertificate(chain, host, warning);
    if (!accepted) FPendingWarning = std::move(warning);
    return accepted;
  };
  OnReceivingHeaders = [this](const std::vector<std::string>& lines) { ReceivingHeadersEvent(lines); };
}

TMainElHTTPSClient::~TMainElHTTPSClient() { Disconnect(); }

template <class Request>
int TMainElHTTPSClient::WarnOnRefusedCertificate(Request request) {
  // Cleared first so that a later transport error, unrelated to any certificate, does not show the
  // warning of an earlier request.
  FPendingWarning.clear();
  try {
    return request();
  } catch (const EHTTPClientError&) {
    if (!FPendingWarning.empty()) {
      const std::string warning = std::move(FPendingWarning);
      // A moved-from string is left in an unspecified state, so it is emptied explicitly.
      FPendingWarning.clear();
      try {
        ShowWarningBox(warning);
      } catch (...) {
        // The transport's error is what the caller needs to see.
      }
    }
    throw;
  }
}

int TMainElHTTPSClient::Get(const std::string& URL, std::ostream& Stream) {
  EnsureProxyCredentials();
  // Reset so that a Get that throws leaves 0 as the last code. OnGetEnd is called on both paths
  // below.
  FLastGetCode = 0;
  try {
    FLastGetCode = WarnOnRefusedCertificate([&] { return TElHTTPSClient::Get(URL, Stream); });
  } catch (...) {
    if (OnGetEnd) OnGetEnd(this);
    throw;
  }
  if (OnGetEnd) OnGetEnd(this);
  return FLastGetCode;
}

std::string TMainElHTTPSClient::Get(const std::string& URL) {
  std::ostringstream body;
  // Any status other than 200 gives an empty text, the same as an empty 200 body.
  return Get(URL, body) == 200 ? body.str() : std::string();
}

int TMainElHTTPSClient::Post(const std::string& URL, std::string_view Content, std::ostream& Stream) {
  // Unlike Get, it does not ask for proxy credentials first and does not call OnGetEnd.
  return WarnOnRefusedCertificate([&] { return TElHTTPSClient::Post(URL, Content, Stream); });
}

void TMainElHTTPSClient::EnsureProxyCredentials() {
  // Asks only when a proxy is used, the shared store exists, a handler is set and no user name is
  // set yet. If the handler leaves handled false, the credentials stay as they were.
  if (!UseHTTPProxy() || SharedHTTPAuth() == nullptr || !OnProxyAuthorization || !HTTPProxyUsername().empty()) return;
  TIdAuthentication authentication;
  bool handled = false;
  OnProxyAuthorization(this, authentication, handled);
  if (handled) {
    SetHTTPProxyUsername(authentication.UserName);
    SetHTTPProxyPassword(authentication.Password);
  }
}

void TMainElHTTPSClient::ReceivingHeadersEvent(const std::vector<std::string>& lines) {
  if (!UseHTTPProxy() || lines.empty()) return;
  const std::string& status_line = lines.front();
  // A status line ending in "OK" stops the check. Otherwise a case-insensitive match on "proxy
  // authentication" reports ftpAborted, which THTTPAuth::OnStatus takes as the cue to forget its
  // login.
  if (EndsWith(status_line, "OK")) return;
  std::string joined;
  for (const std::string& line : lines) joined += line + "\r\n";
  if (platform::AsciiLowerCase(joined).find("proxy authentication") != std::string::npos && OnProxyStatus) {
    OnProxyStatus(this, TIdStatus::ftpAborted, status_line);
  }
}

// ---- THTTPAuth ----

std::string THTTPAuth::Serwer() const {
  std::lock_guard lock(g_auth_mutex);
  return FSerwer;
}

std::string THTTPAuth::Port() const {
  std::lock_guard lock(g_auth_mutex);
  return FPort;
}

void THTTPAuth::SetSerwer(const std::string& value) {
  std::lock_guard lock(g_auth_mutex);
  // The same value keeps the remembered login; a different server or port forgets it, because the
  // credentials belong to one proxy.
  if (value == FSerwer) return;
  FSerwer = value;
  ForgetLocked();
}

void THTTPAuth::SetPort(const std::string& value) {
  std::lock_guard lock(g_auth_mutex);
  if (value == FPort) return;
  FPort = value;
  ForgetLocked();
}

std::chrono::system_clock::time_point THTTPAuth::AuthTime() const {
  std::lock_guard lock(g_auth_mutex);
  return FAuthTime;
}

// Every caller holds g_auth_mutex.
void THTTPAuth::ForgetLocked() {
  login.clear();
  password.clear();
}

// Adopts the proxy asked for, dropping the credentials of any other one, and hands back the login
// and password remembered for it, which may be empty.
void THTTPAuth::ServeProxy(const std::string& host, const std::string& port, std::string& out_login,
                           std::string& out_password) {
  std::lock_guard lock(g_auth_mutex);
  if (host != FSerwer || port != FPort) {
    FSerwer = host;
    FPort = port;
    ForgetLocked();
  }
  out_login = login;
  out_password = password;
}

void THTTPAuth::OnAuthorization(TMainElHTTPSClient*, TIdAuthentication& Authentication, bool& Handled) {
  // The lock stays held while the form is up, so prompts and credential reads of other threads
  // wait for the user's answer. A cancelled form forgets the old login.
  std::lock_guard lock(g_auth_mutex);
  const std::shared_ptr<IVeskLIBLoginPasswordForm> form = GetLoginPasswordForm();
  if (!form) return;
  form->SetPrompt(Format("Wpisz dane dostępu do serwera proxy: %s", {FSerwer + ":" + FPort}));
  if (form->Execute(login, password)) {
    FAuthTime = std::chrono::system_clock::now();
    Authentication.UserName = login;
    Authentication.Password = password;
    Handled = true;
  } else {
    ForgetLocked();
  }
}

void THTTPAuth::OnStatus(TMainElHTTPSClient*, TIdStatus AStatus, const std::string&) {
  if (AStatus != TIdStatus::ftpAborted) return;
  std::lock_guard lock(g_auth_mutex);
  ForgetLocked();
}

// Null until a client has been created for a proxy with no user name in its settings.
THTTPAuth* SharedHTTPAuth() {
  std::lock_guard lock(g_auth_mutex);
  return g_shared_auth.get();
}

void SetLoginPasswordFormFactory(TLoginPasswordFormFactory factory) {
  std::lock_guard lock(g_factory_mutex);
  g_login_form_factory = std::move(factory);
}

std::shared_ptr<IVeskLIBLoginPasswordForm> GetLoginPasswordForm() {
  TLoginPasswordFormFactory factory;
  {
    std::lock_guard lock(g_factory_mutex);
    factory = g_login_form_factory;
  }
  // The factory runs without g_factory_mutex held.
  return factory ? factory() : nullptr;
}

// ---- factories ----

std::unique_ptr<TMainElHTTPSClient> CreateHTTPClient(TVeskLIBInternetSettings* Settings, bool SSL) {
  auto client = std::make_unique<TMainElHTTPSClient>();
  client->SetSSLEnabled(SSL);
  // Starts without a proxy. It stays that way when there are no settings, the settings ignore the
  // proxy, or the system proxy is disabled.
  client->SetUseHTTPProxy(false);
  if (Settings == nullptr || Settings->IgnoreProxy()) return client;

  THTTPAddress proxy;
  if (Settings->UseUserProxy()) {
    proxy = Settings->Proxy();
    client->SetHTTPProxyUsername(Settings->UserName());
    client->SetHTTPProxyPassword(Settings->Password());
  } else {
    proxy = Settings->SysProxy();
    if (!proxy.FEnable) return client;
  }
  // The HTTPS fields are used only for an SSL client whose proxy has separate settings; otherwise
  // the HTTP fields are used.
  const bool http_fields = proxy.FSameSettings || !SSL;
  const std::string& host = http_fields ? proxy.FAddressHTTP : proxy.FAddressHTTPS;
  const int port = PortNumber(http_fields ? proxy.FPortHTTP : proxy.FPortHTTPS);
  client->SetUseHTTPProxy(true);
  client->SetHTTPProxyHost(host);
  client->SetHTTPProxyPort(port);
  client->SetHTTPProxyAuthentication(TSBHTTPAuthenticationType::wtaBasic);

  // The port goes to the store as the text of the parsed number, so "08080" and "8080" name the
  // same proxy, and an invalid port becomes "0".
  if (client->HTTPProxyUsername().empty()) {
    THTTPAuth& auth = EnsureSharedHTTPAuth();
    std::string login, password;
    auth.ServeProxy(host, std::to_string(port), login, password);
    client->SetHTTPProxyUsername(login);
    client->SetHTTPProxyPassword(password);
    client->OnProxyAuthorization = [&auth](TMainElHTTPSClient* sender, TIdAuthentication& a, bool& handled) {
      auth.OnAuthorization(sender, a, handled);
    };
    client->OnProxyStatus = [&auth](TMainElHTTPSClient* sender, TIdStatus status, const std::string& text) {
      auth.OnStatus(sender, status, text);
    };
  }
  return client;
}

std::unique_ptr<TMainElHTTPSClient> CreateHTTPClientFromSettings(std::string_view Settings, bool SSL) {
  TVeskLIBInternetSettings settings;
  settings.SetAsString(Settings);
  return CreateHTTPClient(&settings, SSL);
}

// ---- server-certificate check ----

std::string ValidityReasonsText(const TSBCertificateValidityReasons& reasons) {
  // Indexed by the enum's values, so the order here must follow the enum's. For example, vrRevoked
  // with vrUnknownCA gives "Revoked, Unknown CA".
  static constexpr const char* kTexts[kValidityReasonCount] = {
      "Bad Data",          "Revoked",           "Not yet valid", "Expiried",     "Invalid signature", "Unknown CA",
      "CA unauthorized",   "CRL not verified",  "OCSP not verified", "Identity mismatch", "No key usage", "Blocked"};
  std::string out;
  for (int i = 0; i < kValidityReasonCount; ++i) {
    if (!reasons.Contains(static_cast<TSBCertificateValidityReason>(i))) continue;
    if (!out.empty()) out += ", ";
    out += kTexts[i];
  }
  return out;
}

bool ValidateServerCertificate(const std::vector<std::string>& chain_der, const std::string& host, std::string& Warning) {
  TElX509CertificateValidator validator;
  // Each call takes the current stores; TrustMaterials reuses the built material while their
  // snapshot and the system certificates stay unchanged.
  validator.InitializeWinStorages();
  TSBCertificateValidity validity;
  TSBCertificateValidityReasons reasons;
  validator.ValidateForSSL(chain_der, host, std::chrono::system_clock::now(), validity, reasons);
  if (validity == TSBCertificateValidity::cvOk) return true;
  // Warning is written only on refusal.
  Warning = Format("Wystąpił problem \"%s\" z certyfikatem strony %s.", {ValidityReasonsText(reasons), host});
  return false;
}

void ShowWarningBox(const std::string& Text) {
  platform::Dispatcher* dispatcher = platform::WindowDispatcher();
  // A send thread holds the box mutex while the window thread shows its box, so boxes from several
  // threads come one after another.
  if (dispatcher != nullptr && !dispatcher->isDispatcherThread()) {
    std::lock_guard lock(g_warning_box_mutex);
    dispatcher->invokeBlocking([&Text] { ShowBoxNow(Text); });
    return;
  }
  // On the window thread (or the host's, with no window open). While a send thread's box is up,
  // the window thread keeps running its messages, which is what closes that box.
  std::unique_lock lock(g_warning_box_mutex, std::defer_lock);
  // The window thread cannot simply block on the mutex: its holder waits for this thread to show
  // and close its box. So it polls every 10 ms and keeps running messages in between.
  while (!lock.try_lock()) {
    if (dispatcher != nullptr) dispatcher->processMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ShowBoxNow(Text);
}

}  // namespace vesklib
