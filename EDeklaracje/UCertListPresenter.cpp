/*
 * Turns a TCertList into the picker's view content. SetSignDataEDeklaracje fills the list box, a
 * click shows the selected certificate's subject and issuer descriptions split into memo lines,
 * and Button1Click records the choice as CertIndex.
 */
#include "EDeklaracje/UCertListPresenter.h"

std::vector<std::string> TextToLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // CR LF counts as one break: "a\r\nb\n" gives "a","b", while "a\n\nb" gives "a","","b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

void TCertListPresenter::SetSignDataEDeklaracje(TCertList* list) {
  FSignDataEDeklaracje = list;
  if (list == nullptr) return;
  std::vector<std::string> lines;
  list->GetCertificationList(lines);
  FView.SetListLines(lines);
}

void TCertListPresenter::ListBox1Click() {
  const int line = FView.SelectedLine();
  if (FSignDataEDeklaracje == nullptr || line < 0) return;
  TCert& cert = FSignDataEDeklaracje->GetCertificates(line);
  FView.ShowSubject(TextToLines(cert.NameFull()));
  FView.ShowIssuer(TextToLines(cert.IssuerFull()));
}

TModalResult TCertListPresenter::Button1Click() {
  const int line = FView.SelectedLine();
  if (line < 0) return TModalResult::mrNone;
  if (FSignDataEDeklaracje != nullptr) FSignDataEDeklaracje->SetCertIndex(line);
  return TModalResult::mrOk;
}
