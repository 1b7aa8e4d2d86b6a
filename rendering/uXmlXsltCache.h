#pragma once

#include <libxml/parser.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "rendering/RenderHttpClient.h"

// The cache of stylesheets and schemas in the cache folder, the downloads into it and the
// external-entity loader through which the XML libraries read everything a parse of the renderer
// asks for.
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

// The error-list line of an exception: its kind (or class name), " : ", its message and "<br>".
std::string ExceptionLine(const std::exception& e);

// Whether the machine is connected; when not, adds "Brak aktywanego połączenia z internetem.<br>"
// unless the list already holds it. Any thread.
bool CheckInternetConnection();

// The folder the entity loader caches into: the cache folder when it exists, else the temporary
// folder. Ends with "/".
std::string LoaderCacheFolder();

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

// Fetches URL into the file at Path through the shared download client; true when the file was
// fetched with status 200 (and kept). Adds the line of a failed fetch; a transport failure raises
// ERenderError, a file that cannot be created ECacheFileError; a stopped transfer gives false
// without a line. The caller holds CacheLock.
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
// the cache, downloaded once (a parse with XML_PARSE_NONET gets only what is cached).
extern "C" xmlParserInputPtr CachingEntityLoader(const char* URL, const char* ID, xmlParserCtxtPtr Context);

// Whether the file looks like a stylesheet: it holds <?xml version="1.0" encoding="UTF-8"?> and
// "xsl:stylesheet". A file that does not is reported ("Nieprawidłowy format arkusza xsl.<br>") and
// deleted, so that the next attempt fetches it again. A missing file gives false without a line.
bool IsValidXslFile(const std::string& Path);

// Reads a regular file without following a symbolic link; false when that is not possible.
bool ReadFileNoFollow(const std::string& Path, std::string& Content);

// Writes the file through a temporary file in its folder renamed into place; raises
// ECacheFileError when that fails.
void WriteFileReplacing(const std::string& Path, const std::string& Content);
