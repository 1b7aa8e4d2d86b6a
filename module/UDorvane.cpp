/*
 * Keeps the module's state and carries out the operations behind the exports: the declaration
 * list, a spare declaration for reference numbers outside it, and the buffers behind texts handed
 * out by GetStatus and ExtractDaneAutoryzujace. AddXMLCore trims a declaration's text and picks
 * its signature type from the first authorization element it finds. It then moves that element's
 * fields into the signing data and appends the declaration to the list. ShowWizardCore and
 * TestEngineModeCore first empty the list and add their own declarations. They then run the modal
 * wizard over the list and read the results back through GetStatusCore. Out pointers point into
 * strings held by this state, so they stay valid only until that state changes.
 */
#include "module/UDorvane.h"

#include <ctime>
#include <optional>
#include <sstream>
#include <utility>

#include "lib/UVeskResourceMan.h"
#include "module/UDorvaneText.h"
#include "module/UDorvane_Form.h"
#include "module/UDorvane_FormWindow.h"
#include "platform/CodePage.h"
#include "platform/qt/QtSession.h"

namespace {

// Each buffer is written only by the function that hands it out, and cleared by ResetModuleState.
struct ModuleState {
  TXMLDataList declarations;
  // Created by the first GetStatusCore call that needs it and reused after that, so each such call
  // overwrites its texts.
  std::unique_ptr<TXMLData> spare;
  std::string error_text_buffer;
  std::string extract_xml_buffer;
  std::string extract_auth_data_buffer;
};

// The state has one owner, the module's unload routine (FreeModuleState), and no destructor that
// the process's exit handlers would run: a host that ends without unloading the module leaves it to
// the system, whatever the order of its exit handlers, the module's ELF destructor and its threads.
ModuleState*& StatePointer() {
  // Allocated on first use and never deleted by a static destructor; once FreeModuleState has set
  // it to null, nothing may call State().
  static ModuleState* state = new ModuleState;
  return state;
}

ModuleState& State() { return *StatePointer(); }

std::string Text(const char* p) { return p != nullptr ? std::string(p) : std::string(); }

// Any out argument may be null; the write is skipped then.
void SetOut(const char** out, const char* value) {
  if (out != nullptr) *out = value;
}

// Strips leading and trailing bytes with values up to 32; the unsigned cast keeps bytes of 128 and
// above. Example: "\r\n <a/> \t" gives "<a/>".
std::string TrimControlAndBlanks(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// The first kind, in ordinal order, whose authorization element the text holds with some content.
struct AuthElement {
  TSignatureType kind;
  std::string inner;
};

// A kind with an empty old element name is never searched, and an element that is present but
// empty does not stop the search, so a later kind may still match.
std::optional<AuthElement> FindAuthElement(const std::string& xml) {
  for (TSignatureType kind : kAllSignatureTypes) {
    const std::string name = SignatureTypeNodeNames[Ord(kind)].old;
    if (name.empty()) continue;
    std::string inner = ElementText(name, xml);
    if (!inner.empty()) return AuthElement{kind, std::move(inner)};
  }
  return std::nullopt;
}

}  // namespace

TXMLDataList& DeclarationList() { return State().declarations; }

TXMLData* SpareXMLData() { return State().spare.get(); }

// Unlike FreeModuleState, it keeps the ModuleState object, so later calls still work.
void ResetModuleState() {
  ModuleState& s = State();
  s.spare.reset();
  s.declarations.Clear();
  s.error_text_buffer.clear();
  s.extract_xml_buffer.clear();
  s.extract_auth_data_buffer.clear();
}

// The members go in reverse order: the spare declaration, then the list with its declarations.
void FreeModuleState() { delete std::exchange(StatePointer(), nullptr); }

// Without a RefId the declaration gets a temporary id made from the current time and the list
// count, and RefIdOut reports that id. With a RefId, both ids equal it and RefIdOut points to
// FRefId. Either pointer lives inside the stored declaration.
bool AddXMLCore(const char* XML, const char* RefId, int32_t Status, const char* Title, const char** RefIdOut) {
  TXMLDataList& list = DeclarationList();
  auto data = std::make_shared<TXMLData>();
  data->FXML = TrimControlAndBlanks(Text(XML));
  data->FTitle = Text(Title);
  data->FStatus = Status;
  const std::string ref = Text(RefId);
  data->FRefIdTemp = ref.empty() ? MakeTemporaryId(std::time(nullptr), list.Count()) : ref;
  if (!ref.empty()) {
    data->FRefId = ref;
    SetOut(RefIdOut, data->FRefId.c_str());
  } else {
    SetOut(RefIdOut, data->FRefIdTemp.c_str());
  }

  // The collective test reads the untrimmed input, while the element search and removal work on
  // the trimmed text.
  const bool collective = IsCollectiveDocument(Text(XML));
  if (auto found = FindAuthElement(data->FXML)) {
    data->FSignatureType = found->kind;
    // The kind is replaced before the field names are chosen, so the fields and the removed
    // element follow stPITZ_UBD, while the values are still read from the found element's content.
    if (collective && (found->kind == TSignatureType::stPIT_EDEK || found->kind == TSignatureType::stPIT_UBD)) {
      data->FSignatureType = TSignatureType::stPITZ_UBD;
    }
    // Each field named for the chosen kind becomes a "name=value" entry of the signing data.
    for (const std::string& field : SplitFieldNames(SignatureFieldsNames[Ord(data->FSignatureType)].old)) {
      data->FSigData.Add(field + "=" + ElementText(field, found->inner));
    }
    data->FXML = RemoveElement(SignatureTypeNodeNames[Ord(data->FSignatureType)].old, data->FXML);
  }
  // This also applies when no authorization element was found, to whatever FSignatureType a new
  // TXMLData starts with.
  if (collective && (data->FSignatureType == TSignatureType::stCert_EDEK ||
                     data->FSignatureType == TSignatureType::stCert_UBD)) {
    data->FSignatureType = TSignatureType::stCertZ_UBD;
  }
  // Adding always succeeds; the list takes the shared declaration.
  list.Add(std::move(data));
  return true;
}

// Null clears the whole list, while an empty string is looked up like any id. The result is false
// when no declaration matches.
bool RemoveXMLCore(const char* RefId) {
  if (RefId == nullptr) {
    DeclarationList().Clear();
    return true;
  }
  return DeclarationList().Remove(RefId) != nullptr;
}

void SetOwnerWindow(uint32_t Window, uint32_t OwnerWindow) { platform::qt::SetWindowOwner(Window, OwnerWindow); }

bool ShowWizardNewCore(uint32_t, uint32_t ParentWnd, bool Test, uint16_t SWNParam, TChangeStatusEvent OnChangeStatus) {
  // One wizard at a time: a host callback that asks for another one while the first is open gets
  // false, and the list stays with the open one.
  static bool wizard_open = false;
  if (wizard_open) return false;
  wizard_open = true;
  // Resets the flag on every exit, including a session that is not ready and an exception from the
  // form.
  struct Closed {
    ~Closed() { wizard_open = false; }
  } closed;

  platform::qt::QtSession session;
  if (!session.Ready()) return false;
  TDorvane_FormWindow window(session.WindowDispatcher());
  if (ParentWnd != 0) SetOwnerWindow(window.Handle(), ParentWnd);
  TDorvane_Form& form = window.Form();
  // The form gets the module's list itself, not a copy, so changes it makes are seen by later
  // GetStatusCore calls.
  form.SetXMLDataList(&DeclarationList());
  form.SetTest(Test);
  form.SetSWNParam(SWNParam);
  form.SetOnChangeStatusProc(OnChangeStatus);
  // Any modal result other than mrOk gives false.
  return window.ShowModal() == TModalResult::mrOk;
}

bool ShowWizardCore(uint32_t Reserved1, uint32_t ParentWnd, const char* XML, const char** RefId,
                    const char** StatusTxt, bool Test) {
  // Leaves the given declaration as the only one in the list, so the wizard shows just it.
  RemoveXMLCore(nullptr);
  const char* id = nullptr;
  bool result = false;
  if (AddXMLCore(XML, nullptr, 0, "Dane XML", &id)) {
    result = ShowWizardNewCore(Reserved1, ParentWnd, Test, 7, nullptr);
  }
  int32_t status = 0;
  const char* upo = nullptr;
  const char* error = nullptr;
  const std::string lookup = id != nullptr ? id : "";
  // Runs even when adding or the wizard failed, and its own result is ignored. With an empty id
  // nothing matches without Refresh, so RefId and StatusTxt come back null.
  GetStatusCore(lookup.c_str(), RefId, &status, StatusTxt, &upo, Test, false, &error);
  return result;
}

// A failed first query leaves the declaration untouched. After a failed second query the first
// answer is still stored while false is returned. The status text is converted from UTF-8 to the
// system code page.
bool RefreshStatusFromGateway(TXMLData& data, bool test, const TSoapPoster& poster) {
  TSendDataEDeklaracje client(poster);
  client.GatewayTest = test;
  client.SetNrRef(data.FRefId);
  client.SignatureType = data.FSignatureType;
  if (!client.RefreshStatusAndUPO()) return false;
  std::string upo = client.OutputData();
  int32_t status = client.Status();
  std::string opis = client.StatusOpis();
  bool result = true;
  if (status == kStatusNoDocument) {
    // Ask the other service once; its answer replaces the first only when it came.
    client.SignatureType = Ord(data.FSignatureType) >= Ord(TSignatureType::stCert_UBD) ? TSignatureType::stCert_EDEK
                                                                                     : TSignatureType::stCert_UBD;
    result = client.RefreshStatusAndUPO();
    if (result) {
      upo = client.OutputData();
      status = client.Status();
      opis = client.StatusOpis();
    }
  }
  data.FUPO = std::move(upo);
  data.FStatus = status;
  data.FStatusTxt = platform::Utf8ToSystemCodePage(opis);
  return result;
}

bool GetStatusCore(const char* RefId, const char** RefIdOut, int32_t* Status, const char** StatusTxt,
                   const char** UPO, bool Test, bool Refresh, const char** ErrorText) {
  ModuleState& s = State();
  // Outputs are reset first, so a failed lookup leaves null texts and status 0.
  SetOut(RefIdOut, nullptr);
  SetOut(StatusTxt, nullptr);
  SetOut(UPO, nullptr);
  if (Status != nullptr) *Status = 0;
  const std::string id = Text(RefId);
  TXMLData* data = s.declarations.GetXMLDataByRefId(id);
  // With Refresh, an id that is not temporary is taken as a gateway reference number, the empty one too.
  bool result = data != nullptr || (Refresh && !IsTemporaryId(id));
  SetOut(ErrorText, nullptr);
  if (result && data == nullptr) {
    // Only the ids of the spare are overwritten; its other fields keep what an earlier lookup left
    // until a refresh replaces them.
    if (!s.spare) s.spare = std::make_unique<TXMLData>();
    data = s.spare.get();
    data->FRefIdTemp = id;
    data->FRefId = id;
  }
  if (result && Refresh) {
    try {
      result = RefreshStatusFromGateway(*data, Test);
    } catch (const std::exception&) {
      // The client raised instead of answering: the call goes on as if no refresh was asked for.
    }
  }
  if (result) {
    SetOut(RefIdOut, data->FRefId.c_str());
    if (Status != nullptr) *Status = data->FStatus;
    SetOut(StatusTxt, data->FStatusTxt.c_str());
    SetOut(UPO, data->FUPO.c_str());
  }
  // The error text is reported whenever a declaration was found, even when false is returned. It
  // is copied into a buffer that the next call overwrites.
  if (data != nullptr && data->FLastError) {
    s.error_text_buffer = data->FLastError->GetText();
    SetOut(ErrorText, s.error_text_buffer.c_str());
  }
  return result;
}

// Sets EngineMode, then runs the test wizard over five copies of the TESTXML resource. Success
// needs the OK result and, for each copy, a non-empty reference number with status 200 or at least
// 300.
bool TestEngineModeCore(uint8_t Mode, bool WithoutAuthData, uint32_t ParentWnd) {
  RemoveXMLCore(nullptr);
  std::ostringstream resource;
  vesklib::ResourceToStream("TESTXML", &resource);
  std::string xml = resource.str();
  if (WithoutAuthData) {
    // The text from the first start tag of either name up to, but not including, "</Deklaracja>"
    // is cut out. When either tag is missing, nothing is cut.
    size_t start = FindStartTag(xml, "podp:DaneAutoryzujace");
    if (start == std::string::npos) start = FindStartTag(xml, "podpis:DaneAutoryzujaceVAP");
    const size_t end = xml.find("</Deklaracja>");
    if (start != std::string::npos && end != std::string::npos && end > start) xml.erase(start, end - start);
  }
  EngineMode = Mode;

  struct Entry {
    const char* refIn = nullptr;
    const char* refout = nullptr;
    int32_t status = 0;
    const char* statusTxt = nullptr;
    const char* UPO = nullptr;
    const char* errors = nullptr;
  };
  // Only refIn is filled before the wizard; the other fields receive GetStatusCore's outputs one
  // declaration at a time.
  Entry entries[5];
  for (int n = 1; n <= 5; ++n) {
    const std::string title = "Dane testowe " + std::to_string(n);
    AddXMLCore(xml.c_str(), nullptr, 0, title.c_str(), &entries[n - 1].refIn);
  }
  // The ids live in the declarations; copy them before the list may change.
  std::string ids[5];
  for (int n = 0; n < 5; ++n) ids[n] = entries[n].refIn;

  bool result = ShowWizardNewCore(0, ParentWnd, true, 7, nullptr);
  // The loop stops at the first declaration that fails the check, leaving it and the later ones in
  // the list.
  for (int n = 0; n < 5 && result; ++n) {
    Entry& e = entries[n];
    GetStatusCore(ids[n].c_str(), &e.refout, &e.status, &e.statusTxt, &e.UPO, true, false, &e.errors);
    if (e.refout == nullptr || *e.refout == '\0' || !(e.status == 200 || e.status >= 300)) {
      result = false;
      break;
    }
    // Copied because e.refout points into the declaration that the next line removes.
    const std::string refout = e.refout;
    RemoveXMLCore(refout.c_str());
  }
  return result;
}

// Unlike AddXMLCore it neither trims the text nor applies the collective change. On failure both
// buffers are empty, and XMLOut and AuthData are left as they were.
bool ExtractDaneAutoryzujaceCore(const char* XML, const char** XMLOut, const char** AuthData) {
  ModuleState& s = State();
  s.extract_xml_buffer.clear();
  s.extract_auth_data_buffer.clear();
  const std::string xml = Text(XML);
  const auto found = FindAuthElement(xml);
  if (!found) return false;
  s.extract_auth_data_buffer = found->inner;
  s.extract_xml_buffer = RemoveElement(SignatureTypeNodeNames[Ord(found->kind)].old, xml);
  SetOut(XMLOut, s.extract_xml_buffer.c_str());
  SetOut(AuthData, s.extract_auth_data_buffer.c_str());
  return true;
}
