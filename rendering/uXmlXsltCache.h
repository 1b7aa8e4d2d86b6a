#pragma once

#include <libxml/parser.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "rendering/RenderHttpClient.h"
#include "rendering/ThreadStopScope.h"

// The cache of stylesheets and schemas in the cache folder, the downloads into it and the
// external-entity loader through which the XML libraries read everything a parse of the renderer
// asks for. The cache folder, the folder of ready stylesheets and schemas, the cache lock and the
// shared download client live here; the engine sets them up (uXmlXsltEngine).
//
// A cache file is used only when it is a regular file of this user that is not a symbolic link.
// Files are written to a temporary file in the cache folder and renamed into place, so no reader
// ever sees a partial file; a download that fails, or that is not well-formed XML, leaves nothing.

// An error of the renderer that its error list shows as "<kind> : <message><br>".
class ERenderError : public std::runtime_error {
 public:
  ERenderError(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& Kind() const { return kind_; }

 private:
  std::string kind_;
};

// A cache file that cannot be created: the folder is missing, or the name taken from a URL is not
// a plain file name.
class ECacheFileError : public ERenderError {
 public:
  explicit ECacheFileError(const std::string& message) : ERenderError("ECacheFileError", message) {}
};

// The error-list line of an error: its kind, " : ", its message and "<br>", both HTML-escaped.
std::string ErrorLine(const std::string& Kind, const std::string& Message);
// The line of an exception: its kind (or class name) and its message.
std::string ExceptionLine(const std::exception& e);

// Whether the machine is connected; when not, adds "Brak aktywanego połączenia z internetem.<br>"
// unless the list already holds it. Any thread.
bool CheckInternetConnection();

// The cache folder, ending with "/" (any thread).
std::string CacheFolder();
// At engine start: the cache folder is the temporary folder (platform::TemporaryFolder).
void ResetCacheFolder();
// The component's property: a value equal to the current one changes nothing; a missing folder is
// created (one level, mode 0700); a folder that still does not exist gives the temporary folder.
void SetCacheFolder(const std::string& Dir);
// The folder the entity loader caches into: the cache folder when it exists, else the temporary
// folder. Ends with "/".
std::string LoaderCacheFolder();

// The folder of ready stylesheets and schemas, ending with "/", or empty (any thread). Only an
// existing folder is kept; any other value empties it. Survives engine restarts.
std::string ReadOnlyFolder();
void SetReadOnlyFolder(const std::string& Dir);

// Makes a cache file's existence test, its download and the deletion of a failed or rejected file
// one step.
std::mutex& CacheLock();

// Puts the shared download client in place (none: every download through it fails); waits for a
// request of the old one that is still running. Any thread.
void SetDownloadClient(std::unique_ptr<rendering::RenderHttpClient> Client);

// The flag that stops the renderer's downloads made on this thread while the scope is open, those
// of the entity loader included: once set, a running download ends within a second and a new one
// fails at once. Without a scope nothing stops them.
using TDownloadStopScope = rendering::TThreadStopScope<struct TDownloadStop>;

// A GET through the shared download client, one request at a time (the client's lock is held for
// the whole request), stopped by this thread's download stop flag. Without a client the fetch
// fails.
rendering::HttpFetch SharedClientGet(const std::string& url);

// An existing folder; an existing regular file (links followed). Empty paths give false.
bool FolderExists(const std::string& Path);
bool RegularFileExists(const std::string& Path);

// A cache file in use: a regular file of this user, not a symbolic link.
bool CacheFileExists(const std::string& Path);
// Removes a cache file (a symbolic link itself, never its target).
void DeleteCacheFile(const std::string& Path);

// What happened to one download into a cache file.
struct CacheDownload {
  // Stopped: the transfer was abandoned through its stop flag.
  enum Outcome { Stored, NotXml, OtherStatus, TransportFailed, Stopped };
  Outcome outcome = TransportFailed;
  int status = 0;
  std::string error_class;
  std::string error_message;
};

// Downloads url with get into the cache file Path. The temporary file is created first: when it
// cannot be, ECacheFileError is raised before anything is fetched. Only a status-200 answer that
// is well-formed XML is renamed into place.
CacheDownload DownloadIntoCache(const std::function<rendering::HttpFetch(const std::string&)>& get,
                                const std::string& URL, const std::string& Path);

// Adds the error line of a download of URL: "Błąd pobierania pliku: " + URL for an answer that is
// not XML and for status 202, "Błąd połączenia z adresem: " + Address for any other status, the
// transfer's "class : message" when it failed; nothing when it was stored or stopped. The variable
// parts are HTML-escaped. Returns whether the caller goes on: not after another status, nor after
// a stop.
bool AddDownloadLine(const CacheDownload& Download, const std::string& URL, const std::string& Address);

// What LookUpOrFetch found.
struct TCacheLookup {
  bool present = false;  // the cache file is there afterwards
  bool goes_on = true;   // what Fetch returned; true when it did not run
};

// The cache's one rule for a file: under the cache lock, a cache file that is there
// (CacheFileExists) is used as it is; a missing one is fetched by Fetch, which returns whether its
// caller goes on, and looked up again. A thread that waited for the lock therefore finds the file
// another thread fetched meanwhile and fetches nothing. An exception of Fetch passes on.
TCacheLookup LookUpOrFetch(const std::string& Path, const std::function<bool()>& Fetch);

// Fetches URL into the file at Path through the shared download client; true when the file was
// fetched with status 200 (and kept). Adds the line of a failed fetch; a transport failure raises
// ERenderError, a file that cannot be created ECacheFileError; a stopped transfer gives false
// without a line. Runs as the Fetch of LookUpOrFetch.
bool DownloadToFile(const std::string& URL, const std::string& Path);

// What the entity loader gives the parses of one thread.
enum class TEntityRule {
  // Parses outside the renderer: the loader that was installed before the engine decides.
  Library,
  // A form's stylesheet and schema with what they import and include, the documents a transform
  // reads (document()) and XInclude: files of the schema repository, through the cache, and the
  // cache folder's (and the ready folder's) own files. Anything else is refused with the line
  // "ERefusedLoadError : Local file read for <URL> refused<br>" (or "Network file read ...").
  FormFiles,
  // A declaration, and a download checked for well-formedness: nothing at all, without a line. A
  // reference to an external entity stays unexpanded.
  Nothing,
};

// Sets the rule for the parses of this thread until the scope ends.
class TEntityRuleScope {
 public:
  explicit TEntityRuleScope(TEntityRule rule);
  ~TEntityRuleScope();
  TEntityRuleScope(const TEntityRuleScope&) = delete;
  TEntityRuleScope& operator=(const TEntityRuleScope&) = delete;

 private:
  TEntityRule previous_;
};

// The external-entity loader installed while the engine runs; it follows the rule of the thread
// that parses. Under TEntityRule::FormFiles, "http://" files of the schema repository come from
// the cache, downloaded once (a parse with XML_PARSE_NONET gets only what is cached); such a file
// keeps its URL as its document's name and base, so that a transform that reads one URL several
// times gets one document.
extern "C" xmlParserInputPtr CachingEntityLoader(const char* URL, const char* ID, xmlParserCtxtPtr Context);

// A file as the entity loader opened it, or found it missing: enough to tell later whether it is
// still the same file with the same content, or still missing.
struct TFileStamp {
  std::string path;
  bool present = true;
  bool follow_link = false;  // the file was opened through a symbolic link at path
  unsigned long long device = 0, inode = 0;
  long long size = 0;
  long long modified_ns = 0, changed_ns = 0;
};
// The path names the same file, unchanged since the stamp was taken; or, for a file that was
// missing, there is still no cache file at the path.
bool FileUnchanged(const TFileStamp& Stamp);

// Collects the files that the entity loader opens, or finds missing in the cache, for the parses
// of this thread while the scope is open.
class TOpenedFilesScope {
 public:
  TOpenedFilesScope();
  ~TOpenedFilesScope();
  TOpenedFilesScope(const TOpenedFilesScope&) = delete;
  TOpenedFilesScope& operator=(const TOpenedFilesScope&) = delete;

  const std::vector<TFileStamp>& Files() const { return files_; }
  void Add(TFileStamp Stamp) { files_.push_back(std::move(Stamp)); }

 private:
  std::vector<TFileStamp> files_;
  TOpenedFilesScope* previous_;
};

// Installs CachingEntityLoader, keeping the loader that was installed before, and puts that one
// back (only when CachingEntityLoader is still the installed one). Host thread; the restore also
// runs at module unload.
void InstallCachingEntityLoader();
void RestoreEntityLoader();

// Whether the file looks like a stylesheet: it holds <?xml version="1.0" encoding="UTF-8"?> and
// "xsl:stylesheet". A file that does not is reported ("Nieprawidłowy format arkusza xsl.<br>") and
// deleted, so that the next attempt fetches it again. A missing file gives false without a line.
bool IsValidXslFile(const std::string& Path);

// Writes a cache file as the system's own file (platform::ReplaceFile, mode 0600); raises
// ECacheFileError when its name is not a plain file name or the write fails.
void WriteFileReplacing(const std::string& Path, const std::string& Content);
