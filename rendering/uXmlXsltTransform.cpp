/*
 * Implements the rendering component's input path and its two ways of rendering. SetXML parses the
 * declaration without loading anything, reads its form identity and normalises the text into FXML.
 * InspectInput then decides whether a stylesheet, and with ValidateInData a schema, is at hand in
 * the cache, the read-only folder, a resource or on the namespace page. HTML fetches missing files
 * through EnsureStylesheetFiles and transforms on the caller's thread, while RunTransform hands
 * the same state to a worker thread. isWork and isTransforming turn away re-entrant calls, and the
 * module-wide CancelAll flag aborts downloads, inspections and transforms.
 */
#include "rendering/uXmlXsltTransform.h"

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>
#include <sys/stat.h>

#include <climits>
#include <vector>

#include "lib/UVeskLIBUtils.h"
#include "platform/Files.h"
#include "rendering/uXmlXsltCache.h"
#include "rendering/uXmlXsltEngine.h"
#include "rendering/uXmlXsltRun.h"
#include "rendering/uXmlXsltText.h"

namespace {

// XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING: CDATA becomes text and the parser
// reports nothing; XML_PARSE_NONET: a declaration loads nothing.
constexpr int kInspectParseOptions = 16480 | XML_PARSE_NONET;

// Every line written to the error list carries its own "<br>", since the list's text is read as
// HTML.
const char kInputError[] = "<font color=\"red\">Błąd przetwarzania danych wejściowych!</font><br>";
const char kNoInput[] = "Brak danych xml do wykonania transformacji xslt.<br>";
const char kBadInput[] = "Nieprawidłowe dane xml do wykonania transformacji xslt.<br>";

// lstat does not follow a symbolic link, so a link counts as existing even when its target is
// gone; SearchJpkSchema relies on this to write over no entry at all.
bool PathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Clears the flag on every way out.
class FlagGuard {
 public:
  // Sets the flag for the guard's lifetime; callers test the flag first and return at once, so a
  // second call during the guarded work is turned away.
  explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& flag_;
};

// CR, LF and CR LF each end one line, and inner empty lines are kept: "a\r\nb\n\nc" gives "a",
// "b", "", "c". A final break adds no empty line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

// The link on a namespace-page line that begins at "http://" (6 bytes behind "href=") and ends
// with the first ext on the line; empty when the ext stands before the link.
std::string LinkUpTo(const std::string& line, size_t href, size_t ext) {
  const size_t start = href + 6;
  // ext + 4 is the end of ".xsd" or ".xsl"; an extension ending at or before the link's start
  // yields no link.
  if (ext + 4 <= start) return {};
  return TrimBlanks(line.substr(start, ext + 4 - start));
}

}  // namespace

TXMLToHTML::TXMLToHTML(platform::Dispatcher& dispatcher) : FDispatcher(dispatcher) {
  // The engine is acquired before anything that may use it and released last in the destructor.
  XsltEngineAcquire();
  ThreadManager = std::make_unique<TThreadManager>();
}

TXMLToHTML::~TXMLToHTML() {
  // Threads are stopped first and the handler dropped, so no report reaches a half-destroyed
  // component; the document and the kept schema are library objects freed before the engine is
  // released.
  ThreadManager->TerminateThreads();
  FEndTransformEvent = nullptr;
  ThreadManager.reset();
  DocSource.reset();
  FKeptSchema.Clear();
  XsltEngineRelease();
}

vesklib::TVeskLIBInternetSettings* TXMLToHTML::InternetSettings() const { return EngineSettings(); }

void TXMLToHTML::SetInternetSettings(std::unique_ptr<vesklib::TVeskLIBInternetSettings> settings) {
  SetEngineSettings(std::move(settings));
}

std::string TXMLToHTML::BufferDir() const { return CacheFolder(); }

void TXMLToHTML::SetBufferDir(const std::string& dir) { SetCacheFolder(dir); }

std::string TXMLToHTML::ReadOnlyDir() const { return ReadOnlyFolder(); }

void TXMLToHTML::SetReadOnlyDir(const std::string& dir) { SetReadOnlyFolder(dir); }

void TXMLToHTML::SetMakeJpkUpo(bool value) {
  FMakeJpkUpo = value;
  if (value) {
    // These two options are switched off only when the flag is set; clearing it restores neither.
    fRemoveBlanc = false;
    fValidateInData = false;
  }
}

int TXMLToHTML::ErrCount() const { return ErrorList().Count(); }

std::string TXMLToHTML::ErrTx() const { return ErrorList().Text(); }

// ---------------------------------------------------------------------------------------------
// Input inspection

void TXMLToHTML::SetXML(const std::string& value, std::stop_token stop) {
  // A call during an inspection or an HTML render is ignored and leaves the previous input in
  // place.
  if (isWork) return;
  fKodFormularza.clear();
  fKodSystemowy.clear();
  fWersjaSchemy.clear();
  FlagGuard work(isWork);
  // libxml2 keeps its generic handler per thread: the library's messages of this inspection go to
  // the error list on whichever thread it runs.
  xmlSetGenericErrorFunc(nullptr, GenericErrorSink);
  CancelAll() = false;
  // After the flag was cleared, so that a stop requested before is not lost. The inspection's
  // downloads stop on CancelAll.
  std::stop_callback on_stop(stop, [] { CancelAll() = true; });
  TDownloadStopScope downloads(&CancelAll());
  ClearErrors();
  ResetInput();
  // ResetInput has already set InDataOk to false, so it turns true only when both loading and
  // inspection succeed.
  if (LoadInput(value)) InDataOk = InspectInput();
  // A cancel at any point discards the input and every line written meanwhile.
  if (CancelAll()) {
    ResetInput();
    ClearErrors();
  }
}

bool TXMLToHTML::InspectInput() {
  // Also rewrites fWersjaSchemy into its "_v" form.
  BuildStylesheetFileNames(fKodFormularza, fKodSystemowy, fWersjaSchemy, xsl_FileName, xsd_FileName, xsd_FileName1);
  const std::string buffer = CacheFolder();
  if (fValidateInData) {
    // With validation, both files cached suffice; a JPK form with a read-only folder only looks
    // for its schema; anything else needs the namespace page. Validation runs only on a usable
    // outcome, and its result does not change the return value.
    bool usable;
    if (CacheFileExists(buffer + xsl_FileName) && CacheFileExists(buffer + xsd_FileName)) {
      usable = true;
    } else if (FolderExists(ReadOnlyFolder()) && fKodFormularza.rfind("JPK_", 0) == 0) {
      usable = SearchJpkSchema();
    } else {
      usable = DiscoverStylesheetUrls(fHref);
    }
    if (usable && !CancelAll()) ValidateInput();
    return usable;
  }
  // Without validation, a cached stylesheet is enough and nothing is downloaded.
  if (CacheFileExists(buffer + xsl_FileName)) return true;
  if (FMakeJpkUpo) {
    const std::string ready = ReadOnlyFolder();
    // JPK UPO input never downloads: the read-only folder or an embedded resource must provide the
    // stylesheet.
    return (!ready.empty() && RegularFileExists(ready + xsl_FileName)) || ResourceExists(ResourceNameOf(xsl_FileName));
  }
  return DiscoverStylesheetUrls(fHref);
}

bool TXMLToHTML::SearchJpkSchema() {
  // Tried in this order. The first cache hit replaces xsd_FileName, so later validation uses that
  // name.
  const std::vector<std::string> candidates = {xsd_FileName, xsd_FileName1, "Schemat_" + xsd_FileName,
                                               "Schemat_" + xsd_FileName1};
  const std::string buffer = CacheFolder();
  for (const auto& c : candidates) {
    if (CacheFileExists(buffer + c)) {
      xsd_FileName = c;
      return true;
    }
  }
  const std::string ready = ReadOnlyFolder();
  if (!FolderExists(ready)) return false;
  for (const auto& c : candidates) {
    // The first regular file found in the read-only folder decides: when its copy into the cache
    // fails, no later candidate is tried.
    if (!RegularFileExists(ready + c)) continue;
    xsd_FileName = c;
    std::lock_guard lock(CacheLock());
    std::string content;
    // Any existing cache entry, a link included, stops the copy rather than being overwritten.
    if (PathExists(buffer + c) || !platform::ReadFileNoFollow(ready + c, content)) return false;
    try {
      WriteFileReplacing(buffer + c, content);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  return false;
}

void TXMLToHTML::ResetInput() {
  InDataOk = false;
  FXML.clear();
  xsl_FileName.clear();
  xsl_URL.clear();
  xsd_URL.clear();
  fHref.clear();
  fKodFormularza.clear();
  fKodSystemowy.clear();
  fWersjaSchemy.clear();
  FNsList.clear();
}

bool TXMLToHTML::LoadInput(const std::string& Input) {
  try {
    DocSource.reset();
    // xmlReadMemory takes an int length, so longer input is refused before the cast.
    if (Input.size() > static_cast<size_t>(INT_MAX)) {
      ErrorList().Insert(kInputError);
      return false;
    }
    rendering::XmlDoc doc;
    {
      // The scope ends before the inspection, so only the parse runs under the Nothing rule.
      TEntityRuleScope nothing(TEntityRule::Nothing);
      doc.reset(xmlReadMemory(Input.data(), static_cast<int>(Input.size()), nullptr, nullptr, kInspectParseOptions));
    }
    // Called after each library step whose messages pass through the sink.
    RaisePendingSinkFailure();
    if (!doc) {
      ErrorList().Insert(kInputError);
      return false;
    }
    fKodFormularza.clear();
    fKodSystemowy.clear();
    fWersjaSchemy.clear();
    fHref.clear();
    const bool recognised =
        InspectDeclaration(doc.get(), &FNsList, fHref, fWersjaSchemy, fKodSystemowy, fKodFormularza);
    RaisePendingSinkFailure();
    if (!recognised) {
      ErrorList().Insert(kInputError);
      // An unrecognised document is still kept in DocSource.
      DocSource = std::move(doc);
      return false;
    }
    if (CancelAll()) {
      ResetInput();
      return false;
    }
    // Serialising without indentation gives a common base for either normalisation below.
    const std::string serialised = rendering::DumpDocument(doc.get(), 0);
    if (fRemoveBlanc) {
      FXML.clear();
      // An empty stylesheet name and data with IdentityWhenNoStylesheet produce an identity
      // transform of serialised into FXML; if the call is refused, FXML stays empty and the load
      // fails below.
      TransformNow("", "", serialised, false, FXML);
    } else {
      FXML = ReindentXml(serialised);
    }
    RaisePendingSinkFailure();
    return !FXML.empty();
  } catch (const std::exception& e) {
    ErrorList().Insert("<font color=\"red\">Błąd parsera xml:</font><br>" + vesklib::HtmlEscape(e.what()) + "<br>");
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Synchronous transform

bool TXMLToHTML::TransformNow(const std::string& XslFileName, const std::string& XslData, const std::string& XMLData,
                              bool SaveResult, std::string& Html) {
  // Cleared before the guard, so a refused call leaves Html empty.
  Html.clear();
  if (isTransforming) return false;
  FlagGuard transforming(isTransforming);
  TXsltInput input;
  // An empty XMLData means the current normalised input.
  input.XML = XMLData.empty() ? FXML : XMLData;
  input.XslFileName = XslFileName;
  input.XslData = XslData;
  input.IdentityWhenNoStylesheet = true;
  return TransformToHtml(input, XslFileName, SaveResult, [] { return CancelAll().load(); }, Html);
}

std::string TXMLToHTML::HTML() {
  if (isWork) return {};
  FlagGuard work(isWork);
  // The list's own lines are kept; a default line is added only when it is empty, naming missing
  // input when FXML is empty and invalid input otherwise.
  if (!InDataOk) {
    if (ErrorList().Count() == 0) ErrorList().Add(FXML.empty() ? kNoInput : kBadInput);
    return ErrorList().Text();
  }
  // Lines from the inspection are discarded before rendering starts.
  ClearErrors();
  TDownloadStopScope downloads(&CancelAll());
  std::string path;
  if (!EnsureStylesheetFiles(path)) return ErrorList().Text();
  if (CancelAll()) return {};
  // ResourceNameOf turns "." into "_", so "Form_v1-0E.xsl" becomes "Form_v1_0E_xsl"; a cache or
  // read-only path keeps its ".xsl".
  const bool resource = path.find("_xsl") != std::string::npos;
  if (!resource && !IsValidXslFile(path)) return ErrorList().Text();
  // A resource is passed as text, a file only by its path, with empty data.
  const std::string data = resource ? LoadXmlResource(path) : std::string();
  std::string html;
  if (TransformNow(path, data, "", fSaveResToFile, html)) return html;
  return ErrorList().Text();
}

// ---------------------------------------------------------------------------------------------
// Stylesheet and schema URLs, downloads and validation

bool TXMLToHTML::DiscoverStylesheetUrls(const std::string& Address) {
  // Address is checked and named in messages, while the download uses fHref, which callers pass
  // here.
  if (Address.empty() || !CheckInternetConnection()) return false;
  // Collapsed in place, so later lines and downloads name the same URL.
  fHref = CollapseUrlSlashes(fHref);
  bool result = false;
  try {
    const rendering::HttpFetch page = SharedClientGet(fHref);
    // A stop ends discovery without adding an error line.
    if (page.stopped) return false;
    // The catch below adds the line, and IsConnected keeps whatever an earlier download left in
    // it.
    if (!page.completed) throw ERenderError(page.error_class, page.error_message);
    if (page.status != 200 && page.status != 202) {
      IsConnected = false;
      ErrorList().Add("Błąd połączenia z adresem: " + vesklib::HtmlEscape(fHref) + "<br>");
      return false;
    }
    IsConnected = true;
    if (!CancelAll()) ScanNamespacePage(page.body);
  } catch (const std::exception& e) {
    ErrorList().Add(ExceptionLine(e));
  }
  // Missing files are reported only when the page was reached.
  if (IsConnected && !CancelAll()) {
    if (xsl_URL.empty()) {
      ErrorList().Add("Pod adresem: " + vesklib::HtmlEscape(Address) + "<br>nie odnalazłem wymaganego pliku \"styl.xsl\".<br>");
    }
    if (fValidateInData) {
      if (xsd_URL.empty()) {
        ErrorList().Add("Pod adresem: " + vesklib::HtmlEscape(Address) +
                        "<br>nie odnalazłem wymaganego pliku \"schemat.xsd\".<br>");
      }
      result = !xsl_URL.empty() && !xsd_URL.empty();
    } else {
      result = !xsl_URL.empty();
    }
  }
  return result;
}

void TXMLToHTML::ScanNamespacePage(const std::string& Body) {
  for (const std::string& line : SplitLines(TextFromFileBytes(Body))) {
    const size_t href = line.find("href=\"http://");
    if (href == std::string::npos) continue;
    // ".xsd" is looked for first, so a line holding both extensions only sets the schema URL.
    const size_t xsd = line.find(".xsd");
    if (xsd != std::string::npos) {
      xsd_URL = LinkUpTo(line, href, xsd);
    } else if (const size_t xsl = line.find(".xsl"); xsl != std::string::npos) {
      xsl_URL = LinkUpTo(line, href, xsl);
    }
    // The scan stops at the first point where both URLs are known; only then are their slashes
    // collapsed.
    if (!xsd_URL.empty() && !xsl_URL.empty()) {
      xsd_URL = CollapseUrlSlashes(xsd_URL);
      xsl_URL = CollapseUrlSlashes(xsl_URL);
      return;
    }
  }
}

TCacheLookup TXMLToHTML::FetchIntoCache(const std::string& URL, const std::string& Path) {
  return LookUpOrFetch(Path, [&] {
    // Returns true without fetching when there is no URL or no connection; the lookup then reports
    // what the cache holds.
    if (URL.empty() || !CheckInternetConnection()) return true;
    const CacheDownload d = DownloadIntoCache(SharedClientGet, URL, Path);
    // An answer counts as a connection, whatever it held; a failed transfer says nothing about it.
    if (d.outcome == CacheDownload::Stored || d.outcome == CacheDownload::NotXml) IsConnected = true;
    if (d.outcome == CacheDownload::OtherStatus) IsConnected = false;
    // Any other status names the namespace address, not the file.
    return AddDownloadLine(d, URL, fHref);
  });
}

bool TXMLToHTML::EnsureStylesheetFiles(std::string& StylesheetPath) {
  const std::string buffer = CacheFolder();
  // The cache path is the default, replaced below only on the JPK UPO fallbacks.
  StylesheetPath = buffer + xsl_FileName;
  if (!FetchIntoCache(xsl_URL, StylesheetPath).goes_on) return false;
  // With validation, the schema must also be present and the stylesheet must sit in the cache; the
  // read-only folder and resources are not consulted.
  if (fValidateInData) {
    const TCacheLookup schema = FetchIntoCache(xsd_URL, buffer + xsd_FileName);
    return schema.goes_on && schema.present && CacheFileExists(StylesheetPath);
  }
  if (CacheFileExists(StylesheetPath)) return true;
  if (!FMakeJpkUpo) return false;
  const std::string ready = ReadOnlyFolder();
  // The read-only folder is preferred to the embedded resource.
  if (FolderExists(ready) && RegularFileExists(ready + xsl_FileName)) {
    StylesheetPath = ready + xsl_FileName;
    return true;
  }
  const std::string resource = ResourceNameOf(xsl_FileName);
  if (!ResourceExists(resource)) return false;
  // The resource name stands in for a path; HTML tells it apart by its "_xsl".
  StylesheetPath = resource;
  return true;
}

bool TXMLToHTML::ValidateInput() {
  const std::string schema_path = CacheFolder() + xsd_FileName;
  // Only a missing schema triggers fetching, which also fetches the stylesheet.
  if (!CacheFileExists(schema_path)) {
    std::string stylesheet;
    if (!EnsureStylesheetFiles(stylesheet)) return false;
  }
  return ValidateAgainstSchema(schema_path);
}

bool TXMLToHTML::ValidateAgainstSchema(const std::string& SchemaPath) {
  const std::string schema_error =
      "<strong>Błąd odczytu schematu xsd: " + vesklib::HtmlEscape(xsd_FileName) + ".<br></strong>";
  TEntityRuleScope form(TEntityRule::FormFiles);
  // A schema compiled for the same path is reused, and then no parser context is created.
  xmlSchemaPtr schema = FKeptSchema.Find(SchemaPath);
  rendering::SchemaParserContext parser;
  if (schema == nullptr) {
    parser.reset(xmlSchemaNewParserCtxt(SchemaPath.c_str()));
    if (!parser) {
      ErrorList().Add(schema_error);
      return false;
    }
  }
  // From here on every line of the list, also those written before, ends up inside "<p>" ... "</p>".
  struct Wrap {
    ~Wrap() { ErrorList().WrapInParagraph(); }
  } wrap;
  rendering::Schema compiled;  // a schema that is not kept
  if (schema == nullptr) {
    xmlSchemaSetParserStructuredErrors(parser.get(), StructuredErrorSink, nullptr);
    // Counting before the parse shows whether compilation added any line, warnings included.
    const int lines_before = ErrorList().Count();
    TOpenedFilesScope opened;
    // The opened-files scope records the files read while compiling, which are kept with the
    // schema.
    compiled.reset(xmlSchemaParse(parser.get()));
    parser.reset();
    if (!compiled) {
      ErrorList().Add(schema_error);
      RaisePendingSinkFailure();
      return false;
    }
    schema = compiled.get();
    // Only a compilation that said nothing is kept, so that the next declaration misses no line.
    if (ErrorList().Count() == lines_before) FKeptSchema.Keep(SchemaPath, std::move(compiled), opened.Files());
  }
  // The declaration, and its validation, load nothing.
  TEntityRuleScope nothing(TEntityRule::Nothing);
  // The normalised text is parsed again, not DocSource.
  rendering::XmlDoc doc(xmlReadDoc(rendering::XmlText(FXML), nullptr, nullptr, XML_PARSE_NONET));
  if (!doc) {
    ErrorList().Add("<strong>Błąd odczytu danych xml: " + vesklib::HtmlEscape(fKodSystemowy + fWersjaSchemy) +
                    ".<br></strong>");
    RaisePendingSinkFailure();
    return false;
  }
  rendering::SchemaValidContext validator(xmlSchemaNewValidCtxt(schema));
  // A missing validation context fails without adding a line.
  if (!validator) return false;
  xmlSchemaSetValidStructuredErrors(validator.get(), StructuredErrorSink, nullptr);
  const int rc = xmlSchemaValidateDoc(validator.get(), doc.get());
  RaisePendingSinkFailure();
  if (rc == 0) return true;
  // xmlSchemaValidateDoc returns a positive code for an invalid document and a negative one for an
  // internal error.
  if (rc > 0) {
    ErrorList().Insert("<strong><font color=\"red\">Walidacja wykazała błędy.</font><br></strong>");
  } else {
    ErrorList().Add("<strong>Błąd walidacji wewnętrznej.<br></strong>");
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Transform threads

void TXMLToHTML::RunTransform() {
  // Usable input starts a worker thread with an empty error list; otherwise the handler is called
  // synchronously.
  if (InDataOk) {
    ClearErrors();
    StartTransformThread();
    return;
  }
  if (ErrorList().Count() == 0) ErrorList().Add(FXML.empty() ? kNoInput : kBadInput);
  if (!FEndTransformEvent) return;
  // The handler is copied before the call, so it may replace OnEndTransform during the call.
  const TRenderErrorList::Snapshot errors = ErrorList().Take();
  const TEndTransformEvent handler = FEndTransformEvent;
  // The error text is passed for both text arguments, followed by the line count.
  handler(this, errors.text, errors.text, errors.count);
  ClearErrors();
}

void TXMLToHTML::StartTransformThread() {
  ThreadManager->TerminateThreads();
  ThreadManager->Add(std::make_unique<TTransformThread>(FEndTransformEvent, FXML, xsl_FileName, xsl_URL, fHref,
                                                        fSaveResToFile, FMakeJpkUpo, FDispatcher));
}

void TXMLToHTML::Cancel() {
  // The flag is module-wide, so downloads and transforms of every component stop; afterwards only
  // the cancellation line remains in the list.
  CancelAll() = true;
  ThreadManager->TerminateThreads();
  ResetInput();
  ClearErrors();
  ErrorList().Add("Anulowano generowanie podglądu dokumentu.<br>");
}
