/*
 * Lists the signing certificates of a signer and reads each one's details for display and for
 * choosing one. TCertList creates one signer, gives it the store names, and builds one line per
 * signer certificate, each holding a caption and a TCert that shares that signer. Every TCert read
 * goes through Select, which moves the signer's single current selection to that TCert's position.
 * After any read, the signer points at the last certificate read rather than at CertIndex, which
 * is why Certyfikat sets CertIndex again before reading. The store names must be set before
 * Refresh, because Refresh reads the signer's count.
 */
#include "EDeklaracje/UCertList.h"

#include <stdexcept>

#include "EDeklaracje/UEDeklaracjeCertAndSign.h"
#include "platform/DateText.h"

IPodpisElektroniczny& TCert::Select() {
  FPodpisEl->SetListaCertyfikatowIndex(FIndex);
  return *FPodpisEl;
}

std::time_t TCert::DataWaznosciOd() { return Select().sprDateFrom(); }
std::time_t TCert::DataWaznosciDo() { return Select().sprDateTo(); }
std::string TCert::Issuer() { return Select().getIssuerName(); }
std::string TCert::IssuerFull() { return Select().getIssuer(); }
bool TCert::Kwalifikowany() { return Select().isQualified(); }
std::string TCert::NameFull() { return Select().getSubject(); }

std::string TCert::Name() {
  IPodpisElektroniczny& signer = Select();
  // Select runs first, so a selection error still reaches the caller. Only after it does an
  // out-of-list position give an empty caption instead of GetNazwaCertyfikatu's out_of_range.
  if (FIndex < 0 || FIndex >= signer.CertyfikatyCount()) return {};
  return signer.GetNazwaCertyfikatu(FIndex);
}

TCertList::TCertList(const std::string& SymboleMagazynu) : FPodpisEl(PodpisElektronicznyClass()) {
  FPodpisEl->SetListaMagazynCertyfikatowName(SymboleMagazynu.empty() ? kDefaultStores : SymboleMagazynu);
  Refresh();
}

TCertList::~TCertList() = default;

void TCertList::Refresh() {
  FCertList.clear();
  const int32_t count = FPodpisEl->CertyfikatyCount();
  FCertList.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    auto cert = std::make_unique<TCert>(FPodpisEl, i);
    std::string name = cert->Name();
    FCertList.push_back({std::move(name), std::move(cert)});
  }
}

TCert& TCertList::GetCertificates(int32_t Index) {
  if (Index < 0 || Index >= CertificateCount()) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  }
  return *FCertList[static_cast<size_t>(Index)].cert;
}

// Appends to Strings without clearing it, so a caller that refills the list must clear it first.
void TCertList::GetCertificationList(std::vector<std::string>& Strings) {
  for (const Line& line : FCertList) {
    TCert& cert = *line.cert;
    const std::time_t from = cert.DataWaznosciOd();
    const std::time_t to = cert.DataWaznosciDo();
    const std::string name = cert.Name();
    const std::string issuer = cert.Issuer();
    Strings.push_back(name + " - wystawione przez: " + issuer + " ważny od " + platform::ShortDateText(from) + " do " +
                      platform::ShortDateText(to));
  }
}

platform::X509CertificatePtr TCertList::Certyfikat() {
  FPodpisEl->SetListaCertyfikatowIndex(FCertIndex);
  auto* signer = dynamic_cast<TCustomPodpisElektroniczny*>(FPodpisEl.get());
  return signer != nullptr ? signer->Certyfikat() : nullptr;
}

void TCertList::GetListaMagazynow(std::vector<std::string>& lista) {
  // A fresh signer, not FPodpisEl: its constructor builds the store list, in which each store name
  // appears once per kind and location of store.
  const std::shared_ptr<TCustomPodpisElektroniczny> signer = PodpisElektronicznyClass();
  for (int32_t i = 0; i < signer->MagazynyCertyfikatowCount(); ++i) lista.push_back(signer->GetMagazynCertyfikatow(i));
}
