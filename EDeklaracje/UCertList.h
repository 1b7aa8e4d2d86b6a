#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "EDeklaracje/UPodpisElektronicznyIntf.h"
#include "platform/X509Certificate.h"

// One certificate of the signer's certificate list. Every property except Index selects the
// certificate in the signer first and then reads it, so an error of the selection reaches the
// caller.
class TCert {
 public:
  TCert(IPodpisElektronicznyPtr APodpisEl, int32_t AIndex) : FIndex(AIndex), FPodpisEl(std::move(APodpisEl)) {}

  std::time_t DataWaznosciOd();
  std::time_t DataWaznosciDo();
  // The issuer's common name, else its organization.
  std::string Issuer();
  // The issuer description.
  std::string IssuerFull();
  bool Kwalifikowany();
  // The caption with its validity notes; empty for a position outside the signer's list.
  std::string Name();
  // The subject description.
  std::string NameFull();
  int32_t Index() const { return FIndex; }
  void SetIndex(int32_t AIndex) { FIndex = AIndex; }

 private:
  IPodpisElektroniczny& Select();

  int32_t FIndex;
  IPodpisElektronicznyPtr FPodpisEl;
};

// The certificates that can sign from the stores of a comma list of store names ("My" and
// "TrustedPeople" by default), with the chosen position CertIndex (-1: none) and the error of the
// last failed signing. Creates its signer through PodpisElektronicznyClass. Used on one thread.
class TCertList {
 public:
  inline static const std::string kDefaultStores = "My,TrustedPeople";

  explicit TCertList(const std::string& SymboleMagazynu = std::string());
  virtual ~TCertList();
  TCertList(const TCertList&) = delete;
  TCertList& operator=(const TCertList&) = delete;

  // Rebuilds the lines from the signer's current certificate list (the stores are not read again).
  void Refresh();
  int32_t CertificateCount() const { return static_cast<int32_t>(FCertList.size()); }
  // The certificate of a line; throws std::out_of_range outside the lines.
  TCert& GetCertificates(int32_t Index);
  // Appends one display line per certificate, in list order.
  void GetCertificationList(std::vector<std::string>& Strings);
  IErrorPtr LastError() const { return FLastError; }

  int32_t CertIndex() const { return FCertIndex; }
  void SetCertIndex(int32_t Value) { FCertIndex = Value; }

  // Selects CertIndex in the signer and returns its certificate; null when CertIndex is outside
  // the list.
  platform::X509CertificatePtr Certyfikat();

  // Appends the caption of every store entry of a new signer.
  static void GetListaMagazynow(std::vector<std::string>& lista);

 protected:
  struct Line {
    std::string text;
    std::unique_ptr<TCert> cert;
  };

  int32_t FCertIndex = -1;
  std::vector<Line> FCertList;
  IErrorPtr FLastError;
  IPodpisElektronicznyPtr FPodpisEl;
};
