#include "rendering/uXmlXsltCache.h"

#include <cxxabi.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <typeinfo>

#include "lib/UVeskLIBUtils.h"
#include "platform/Files.h"
#include "platform/NetworkState.h"
#include "platform/TextCase.h"
#include "rendering/XmlHandles.h"
#include "rendering/uXmlXsltErrors.h"
#include "rendering/uXmlXsltText.h"

namespace {

struct CacheState {
  std::mutex mutex;  // guards the folders; the client has its own lock
  std::string folder;
  std::string read_only;

  std::mutex client_mutex;
  std::unique_ptr<rendering::RenderHttpClient> client;
};

CacheState& State() {
  static CacheState state;
  return state;
}

// The rule of this thread's parses and the files it opened. Trivially destructible, so
// that the module can be unloaded while threads that used it live on.
thread_local TEntityRule t_entity_rule = TEntityRule::Library;
thread_local TOpenedFilesScope* t_opened_files = nullptr;

TFileStamp StampOf(const std::string& path, bool follow_link, const struct stat& st) {
  TFileStamp s;
  s.path = path;
  s.follow_link = follow_link;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  s.modified_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  s.changed_ns = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  return s;
}

void RecordOpened(const std::string& path, bool follow_link, const struct stat& st) {
  if (t_opened_files != nullptr) t_opened_files->Add(StampOf(path, follow_link, st));
}

void RecordMissing(const std::string& path) {
  if (t_opened_files == nullptr) return;
  TFileStamp s;
  s.path = path;
  s.present = false;
  t_opened_files->Add(std::move(s));
}

// The loader that was installed before CachingEntityLoader. Constant-initialised, so that it can
// be read at module unload, whatever the order in which the unit's other statics go.
std::atomic<xmlExternalEntityLoader> g_loader_before{nullptr};

// A name taken from a URL or built from a form stays a plain file name inside the cache folder.
void CheckCacheFileName(const std::string& path) {
  const std::string name = UrlFileName(path);
  if (name.empty() || name == "." || name == ".." || vesklib::ValidFileName(name) != name) {
    throw ECacheFileError("Nie można utworzyć pliku \"" + path + "\": nieprawidłowa nazwa pliku");
  }
}

// A cache file being written, as the system's own file: its temporary file is made at once, and
// Commit puts it in place. Raises ECacheFileError when a step fails.
class PendingFile {
 public:
  explicit PendingFile(const std::string& path) : path_(path) {
    CheckCacheFileName(path);
    file_.emplace(path, 0600, platform::ReplaceRule::kOwnFile);
    if (!file_->Started()) Fail();
  }
  void Commit(const std::string& content) {
    if (!file_->Commit(content)) Fail();
  }

 private:
  [[noreturn]] void Fail() const {
    const platform::FileError& e = file_->Error();
    throw ECacheFileError(std::string(e.creating ? "Nie można utworzyć pliku \"" : "Nie można zapisać pliku \"") + path_ +
                          "\": " + platform::ErrnoText(e.code));
  }
  std::string path_;
  std::optional<platform::FileReplacement> file_;
};

bool IsWellFormedXml(const std::string& body) {
  if (body.empty() || body.size() > static_cast<size_t>(INT_MAX)) return false;
  TEntityRuleScope nothing(TEntityRule::Nothing);
  rendering::XmlDoc doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  return static_cast<bool>(doc);
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A URL with a scheme other than "file" (http, https, ftp, ...).
bool IsRemoteUrl(const std::string& u) {
  const size_t sep = u.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  for (size_t i = 0; i < sep; ++i) {
    const char c = u[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
      return false;
    }
  }
  return !platform::EqualsIgnoringAsciiCase(u.substr(0, sep), "file");
}

// A cache file as the parser's input: a regular file of this user, opened without following a
// link. Anything else (a FIFO, a device, a folder) is never opened. name becomes the input's file
// name, its document's URL and base.
xmlParserInputPtr OpenNoFollow(xmlParserCtxtPtr context, const std::string& path, const std::string& name) {
  if (!CacheFileExists(path)) {
    RecordMissing(path);
    return nullptr;
  }
  struct stat st {};
  platform::FileDescriptor fd = platform::OpenRegularFile(path, &st);
  if (!fd.Valid() || st.st_uid != ::geteuid()) return nullptr;
  RecordOpened(path, false, st);
  // The buffer closes the descriptor when it is freed.
  xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateFd(fd.Get(), XML_CHAR_ENCODING_NONE);
  if (buffer == nullptr) return nullptr;
  fd.Release();
  xmlParserInputPtr input = xmlNewIOInputStream(context, buffer, XML_CHAR_ENCODING_NONE);
  if (input == nullptr) {
    xmlFreeParserInputBuffer(buffer);
    return nullptr;
  }
  input->filename = reinterpret_cast<char*>(xmlCanonicPath(rendering::XmlText(name)));
  return input;
}

// The local path that a file URL or a path names: "file://" (with "localhost") dropped and the
// URL's escapes decoded; a plain path as it is.
std::string LocalPathOf(const std::string& u) {
  std::string rest;
  if (u.size() >= 7 && platform::EqualsIgnoringAsciiCase(u.substr(0, 7), "file://")) {
    rest = u.substr(7);
    if (StartsWith(rest, "localhost/")) rest = rest.substr(9);
  } else if (u.size() >= 5 && platform::EqualsIgnoringAsciiCase(u.substr(0, 5), "file:")) {
    rest = u.substr(5);
  } else {
    return u;
  }
  return rendering::TakeXmlString(reinterpret_cast<xmlChar*>(xmlURIUnescapeString(rest.c_str(), 0, nullptr)));
}

// A file directly inside the folder (which ends with "/"): no sub-folder, no "." or "..".
bool DirectlyInFolder(const std::string& path, const std::string& folder) {
  if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  const std::string name = path.substr(folder.size());
  return name != "." && name != ".." && name.find('/') == std::string::npos;
}

[[noreturn]] void RefuseRead(const std::string& url, bool network) {
  throw ERenderError(rendering::kRefusedLoadKind, rendering::RefusedReadMessage(url, network));
}

// What a form may read: the repository's files through the cache, and the cache folder's (and the
// ready folder's) own files.
xmlParserInputPtr LoadFormEntity(const char* url, xmlParserCtxtPtr context) {
  if (url == nullptr) return nullptr;
  const std::string u = url;
  const std::string folder = LoaderCacheFolder();
  if (rendering::IsRepositoryUrl(u)) {
    const std::string cache_file = folder + UrlFileName(u);
    CheckCacheFileName(cache_file);
    // A parse that asked for no network is served from the cache only.
    const bool no_network = context != nullptr && (context->options & XML_PARSE_NONET) != 0;
    const TCacheLookup found = LookUpOrFetch(cache_file, [&] {
      if (!no_network && CheckInternetConnection()) DownloadToFile(u, cache_file);
      return true;
    });
    // Named by its URL, as a download is: the transform's document() then finds a file it read
    // before under the URL it asks for, instead of reading and keeping it again for every call.
    if (!found.present) {
      RecordMissing(cache_file);
      return nullptr;
    }
    return OpenNoFollow(context, cache_file, u);
  }
  if (IsRemoteUrl(u)) RefuseRead(u, true);
  const std::string path = LocalPathOf(u);
  if (DirectlyInFolder(path, folder)) return OpenNoFollow(context, path, path);
  // The ready folder is the host's own: its regular files are opened as the library opens them.
  if (DirectlyInFolder(path, ReadOnlyFolder())) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    RecordOpened(path, true, st);
    return xmlNewInputFromFile(context, path.c_str());
  }
  RefuseRead(u, false);
}

}  // namespace

std::string ErrorLine(const std::string& Kind, const std::string& Message) {
  return vesklib::HtmlEscape(Kind) + " : " + vesklib::HtmlEscape(Message) + "<br>";
}

std::string ExceptionLine(const std::exception& e) {
  std::string kind;
  if (const auto* r = dynamic_cast<const ERenderError*>(&e)) {
    kind = r->Kind();
  } else {
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
    kind = (status == 0 && name != nullptr) ? name : typeid(e).name();
    std::free(name);
  }
  return ErrorLine(kind, e.what());
}

bool CheckInternetConnection() {
  if (platform::InternetConnected()) return true;
  ErrorList().AddUnique("Brak aktywanego połączenia z internetem.<br>");
  return false;
}

std::string CacheFolder() {
  std::lock_guard lock(State().mutex);
  return State().folder;
}

void ResetCacheFolder() {
  std::lock_guard lock(State().mutex);
  State().folder = platform::TemporaryFolder();
}

void SetCacheFolder(const std::string& Dir) {
  CacheState& s = State();
  std::lock_guard lock(s.mutex);
  if (Dir == s.folder) return;
  if (!FolderExists(Dir) && !Dir.empty()) ::mkdir(Dir.c_str(), 0700);
  s.folder = FolderExists(Dir) ? vesklib::IncludePathDelimiter(Dir) : platform::TemporaryFolder();
}

std::string LoaderCacheFolder() {
  const std::string dir = CacheFolder();
  return FolderExists(dir) ? dir : platform::TemporaryFolder();
}

std::string ReadOnlyFolder() {
  std::lock_guard lock(State().mutex);
  return State().read_only;
}

void SetReadOnlyFolder(const std::string& Dir) {
  std::lock_guard lock(State().mutex);
  State().read_only = FolderExists(Dir) ? vesklib::IncludePathDelimiter(Dir) : std::string();
}

std::mutex& CacheLock() {
  static std::mutex m;
  return m;
}

void SetDownloadClient(std::unique_ptr<rendering::RenderHttpClient> Client) {
  CacheState& s = State();
  std::unique_ptr<rendering::RenderHttpClient> old;
  std::lock_guard lock(s.client_mutex);
  old = std::move(s.client);
  s.client = std::move(Client);
  if (old && old->Connected()) old->Disconnect();
}

rendering::HttpFetch SharedClientGet(const std::string& url) {
  CacheState& s = State();
  std::lock_guard lock(s.client_mutex);
  if (!s.client) {
    rendering::HttpFetch f;
    f.error_class = "EHTTPClientError";
    f.error_message = "Brak ustawień połączenia z internetem";
    return f;
  }
  return s.client->Get(url, rendering::kMaxDownloadBytes, TDownloadStopScope::Current());
}

bool FolderExists(const std::string& Path) {
  struct stat st {};
  return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RegularFileExists(const std::string& Path) {
  struct stat st {};
  return !Path.empty() && ::stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool CacheFileExists(const std::string& Path) {
  struct stat st {};
  return ::lstat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

void DeleteCacheFile(const std::string& Path) { ::unlink(Path.c_str()); }

CacheDownload DownloadIntoCache(const std::function<rendering::HttpFetch(const std::string&)>& get,
                                const std::string& URL, const std::string& Path) {
  PendingFile file(Path);
  const rendering::HttpFetch fetch = get(URL);
  CacheDownload d;
  d.status = fetch.status;
  if (!fetch.completed) {
    d.outcome = fetch.stopped ? CacheDownload::Stopped : CacheDownload::TransportFailed;
    d.error_class = fetch.error_class;
    d.error_message = fetch.error_message;
  } else if (fetch.status != 200) {
    d.outcome = CacheDownload::OtherStatus;
  } else if (!IsWellFormedXml(fetch.body)) {
    d.outcome = CacheDownload::NotXml;
  } else {
    file.Commit(fetch.body);
    d.outcome = CacheDownload::Stored;
  }
  return d;
}

bool AddDownloadLine(const CacheDownload& Download, const std::string& URL, const std::string& Address) {
  switch (Download.outcome) {
    case CacheDownload::Stored:
      return true;
    case CacheDownload::NotXml:
      ErrorList().Add("Błąd pobierania pliku: " + vesklib::HtmlEscape(URL) + "<br>");
      return true;
    case CacheDownload::OtherStatus:
      if (Download.status == 202) {
        ErrorList().Add("Błąd pobierania pliku: " + vesklib::HtmlEscape(URL) + "<br>");
        return true;
      }
      ErrorList().Add("Błąd połączenia z adresem: " + vesklib::HtmlEscape(Address) + "<br>");
      return false;
    case CacheDownload::TransportFailed:
      ErrorList().Add(ErrorLine(Download.error_class, Download.error_message));
      return true;
    case CacheDownload::Stopped:
      return false;
  }
  return true;
}

TCacheLookup LookUpOrFetch(const std::string& Path, const std::function<bool()>& Fetch) {
  std::lock_guard lock(CacheLock());
  TCacheLookup found;
  found.present = CacheFileExists(Path);
  if (found.present) return found;
  found.goes_on = Fetch();
  found.present = CacheFileExists(Path);
  return found;
}

bool DownloadToFile(const std::string& URL, const std::string& Path) {
  if (!CheckInternetConnection()) {
    ErrorList().Add("Brak aktywnego połączenia z internetem.<br>Nie można pobrać wymaganego pliku " +
                    vesklib::HtmlEscape(URL) + "!<br>");
    return false;
  }
  const CacheDownload d = DownloadIntoCache(SharedClientGet, URL, Path);
  // The entity loader turns the exception into the same line, and gives the parse no input.
  if (d.outcome == CacheDownload::TransportFailed) throw ERenderError(d.error_class, d.error_message);
  AddDownloadLine(d, URL, URL);
  return d.outcome == CacheDownload::Stored;
}

TEntityRuleScope::TEntityRuleScope(TEntityRule rule) : previous_(t_entity_rule) { t_entity_rule = rule; }

TEntityRuleScope::~TEntityRuleScope() { t_entity_rule = previous_; }

extern "C" xmlParserInputPtr CachingEntityLoader(const char* URL, const char* ID, xmlParserCtxtPtr Context) {
  switch (t_entity_rule) {
    case TEntityRule::Nothing:
      return nullptr;
    case TEntityRule::Library: {
      const xmlExternalEntityLoader before = g_loader_before.load();
      return before != nullptr ? before(URL, ID, Context) : nullptr;
    }
    case TEntityRule::FormFiles:
      break;
  }
  try {
    return LoadFormEntity(URL, Context);
  } catch (const std::exception& e) {
    try {
      ErrorList().Add(ExceptionLine(e));
    } catch (...) {
    }
  } catch (...) {
  }
  return nullptr;
}

bool FileUnchanged(const TFileStamp& Stamp) {
  if (!Stamp.present) return !CacheFileExists(Stamp.path);
  struct stat st {};
  if ((Stamp.follow_link ? ::stat(Stamp.path.c_str(), &st) : ::lstat(Stamp.path.c_str(), &st)) != 0) return false;
  const TFileStamp now = StampOf(Stamp.path, Stamp.follow_link, st);
  return now.device == Stamp.device && now.inode == Stamp.inode && now.size == Stamp.size &&
         now.modified_ns == Stamp.modified_ns && now.changed_ns == Stamp.changed_ns;
}

TOpenedFilesScope::TOpenedFilesScope() : previous_(t_opened_files) { t_opened_files = this; }

TOpenedFilesScope::~TOpenedFilesScope() { t_opened_files = previous_; }

void InstallCachingEntityLoader() {
  const xmlExternalEntityLoader current = xmlGetExternalEntityLoader();
  if (current != CachingEntityLoader) g_loader_before = current;
  xmlSetExternalEntityLoader(CachingEntityLoader);
}

void RestoreEntityLoader() {
  if (xmlGetExternalEntityLoader() == CachingEntityLoader) xmlSetExternalEntityLoader(g_loader_before);
}

void WriteFileReplacing(const std::string& Path, const std::string& Content) {
  PendingFile file(Path);
  file.Commit(Content);
}

bool IsValidXslFile(const std::string& Path) {
  std::lock_guard lock(CacheLock());
  std::string bytes;
  if (!platform::ReadFileNoFollow(Path, bytes)) return false;
  const std::string text = TextFromFileBytes(bytes);
  if (text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") != std::string::npos &&
      text.find("xsl:stylesheet") != std::string::npos) {
    return true;
  }
  ErrorList().Add("Nieprawidłowy format arkusza xsl.<br>");
  DeleteCacheFile(Path);
  return false;
}
