#include "rendering/uXmlXsltCache.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <libxml/parserInternals.h>
#include <libxml/uri.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <typeinfo>

#include "lib/UVeskLIBUtils.h"
#include "platform/FileRead.h"
#include "platform/NetworkState.h"
#include "platform/TextCase.h"
#include "rendering/XmlHandles.h"
#include "rendering/uXmlXsltEngine.h"
#include "rendering/uXmlXsltErrors.h"
#include "rendering/uXmlXsltText.h"

namespace {

// The rule of this thread's parses. Trivially destructible, so that the module can be unloaded
// while threads that used it live on.
thread_local TEntityRule t_entity_rule = TEntityRule::Library;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name taken from a URL or built from a form stays a plain file name inside the cache folder.
void CheckCacheFileName(const std::string& path) {
  const std::string name = UrlFileName(path);
  if (name.empty() || name == "." || name == ".." || vesklib::ValidFileName(name) != name) {
    throw ECacheFileError("Nie można utworzyć pliku \"" + path + "\": nieprawidłowa nazwa pliku");
  }
}

std::string SystemErrorText(int err) { return std::error_code(err, std::generic_category()).message(); }

// A temporary file beside the target, renamed into place by Commit and removed otherwise.
class PendingFile {
 public:
  explicit PendingFile(const std::string& path) : path_(path) {
    CheckCacheFileName(path);
    tmp_ = FolderOf(path) + ".dorvane-XXXXXX";
    fd_ = ::mkostemp(tmp_.data(), O_CLOEXEC);
    if (fd_ < 0) {
      const int err = errno;
      tmp_.clear();
      throw ECacheFileError("Nie można utworzyć pliku \"" + path + "\": " + SystemErrorText(err));
    }
  }
  ~PendingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  void Commit(const std::string& content) {
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail(errno);
      p += n;
      left -= static_cast<size_t>(n);
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail(errno);
    // rename replaces a symbolic link at the target itself; it never writes through it.
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) Fail(errno);
    tmp_.clear();
  }

 private:
  [[noreturn]] void Fail(int err) {
    throw ECacheFileError("Nie można zapisać pliku \"" + path_ + "\": " + SystemErrorText(err));
  }
  std::string path_;
  std::string tmp_;
  int fd_ = -1;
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
// link. Anything else (a FIFO, a device, a folder) is never opened.
xmlParserInputPtr OpenNoFollow(xmlParserCtxtPtr context, const std::string& path) {
  if (!CacheFileExists(path)) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return nullptr;
  }
  xmlParserInputBufferPtr buffer = xmlParserInputBufferCreateFd(fd, XML_CHAR_ENCODING_NONE);
  if (buffer == nullptr) {
    ::close(fd);
    return nullptr;
  }
  xmlParserInputPtr input = xmlNewIOInputStream(context, buffer, XML_CHAR_ENCODING_NONE);
  if (input == nullptr) {
    xmlFreeParserInputBuffer(buffer);
    return nullptr;
  }
  // The file's path is the document's base, as when the library opens the file itself.
  input->filename = reinterpret_cast<char*>(xmlCanonicPath(rendering::XmlText(path)));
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
    {
      std::lock_guard lock(CacheLock());
      if (!CacheFileExists(cache_file)) {
        if (no_network || !CheckInternetConnection() || !DownloadToFile(u, cache_file) || !CacheFileExists(cache_file)) {
          return nullptr;
        }
      }
    }
    return OpenNoFollow(context, cache_file);
  }
  if (IsRemoteUrl(u)) RefuseRead(u, true);
  const std::string path = LocalPathOf(u);
  if (DirectlyInFolder(path, folder)) return OpenNoFollow(context, path);
  // The ready folder is the host's own: its regular files are opened as the library opens them.
  if (DirectlyInFolder(path, EngineReadOnlyDir())) {
    return RegularFileExists(path) ? xmlNewInputFromFile(context, path.c_str()) : nullptr;
  }
  RefuseRead(u, false);
}

}  // namespace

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
  return kind + " : " + e.what() + "<br>";
}

bool CheckInternetConnection() {
  if (platform::InternetConnected()) return true;
  ErrorList().AddUnique("Brak aktywanego połączenia z internetem.<br>");
  return false;
}

std::string LoaderCacheFolder() {
  const std::string dir = EngineBufferDir();
  return FolderExists(dir) ? dir : TmpFolder();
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

bool DownloadToFile(const std::string& URL, const std::string& Path) {
  if (!CheckInternetConnection()) {
    ErrorList().Add("Brak aktywnego połączenia z internetem.<br>Nie można pobrać wymaganego pliku " + URL + "!<br>");
    return false;
  }
  const CacheDownload d = DownloadIntoCache(SharedClientGet, URL, Path);
  switch (d.outcome) {
    case CacheDownload::Stored:
      return true;
    case CacheDownload::NotXml:
      ErrorList().Add("Błąd pobierania pliku: " + URL + "<br>");
      return false;
    case CacheDownload::OtherStatus:
      ErrorList().Add((d.status == 202 ? "Błąd pobierania pliku: " : "Błąd połączenia z adresem: ") + URL + "<br>");
      return false;
    case CacheDownload::Stopped:
      return false;
    case CacheDownload::TransportFailed:
      break;
  }
  throw ERenderError(d.error_class, d.error_message);
}

TEntityRuleScope::TEntityRuleScope(TEntityRule rule) : previous_(t_entity_rule) { t_entity_rule = rule; }

TEntityRuleScope::~TEntityRuleScope() { t_entity_rule = previous_; }

extern "C" xmlParserInputPtr CachingEntityLoader(const char* URL, const char* ID, xmlParserCtxtPtr Context) {
  switch (t_entity_rule) {
    case TEntityRule::Nothing:
      return nullptr;
    case TEntityRule::Library: {
      const xmlExternalEntityLoader before = LoaderBeforeEngine();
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

bool ReadFileNoFollow(const std::string& Path, std::string& Content) {
  Content.clear();
  const int fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && platform::ReadToEnd(fd, Content);
  ::close(fd);
  return ok;
}

void WriteFileReplacing(const std::string& Path, const std::string& Content) {
  PendingFile file(Path);
  file.Commit(Content);
}

bool IsValidXslFile(const std::string& Path) {
  std::lock_guard lock(CacheLock());
  std::string bytes;
  if (!ReadFileNoFollow(Path, bytes)) return false;
  const std::string text = TextFromFileBytes(bytes);
  if (text.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") != std::string::npos &&
      text.find("xsl:stylesheet") != std::string::npos) {
    return true;
  }
  ErrorList().Add("Nieprawidłowy format arkusza xsl.<br>");
  DeleteCacheFile(Path);
  return false;
}
