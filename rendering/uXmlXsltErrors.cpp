/*
 * Collects the renderer's error lines in one mutex-guarded list and turns libxml2 and libxslt
 * callbacks into lines of it. GenericErrorSink formats a printf-like message twice through
 * FormatCMessage, once to count and once to write, then escapes it and appends it.
 * StructuredErrorSink builds at most one line per error record while holding the list's lock. No
 * exception leaves a sink: a formatting failure waits in per-thread storage until
 * RaisePendingSinkFailure throws it or ForgetPendingSinkFailure drops it.
 */
#include "rendering/uXmlXsltErrors.h"

#include <cstdio>
#include <stdexcept>
#include <type_traits>

#include "lib/UVeskLIBUtils.h"
#include "platform/Utf.h"

namespace {

// A formatting failure of a sink, kept until the component operation that made the library call
// raises it: an exception must not unwind through the library's own code. It has no destructor: a
// per-thread object with one registers a thread-exit handler on the host's thread, and that keeps
// the module loaded after the host unloads it, for as long as the thread lives.
struct PendingSinkFailure {
  bool set;
  char text[160];  // the message, cut short when longer
};
static_assert(std::is_trivially_destructible_v<PendingSinkFailure>);
thread_local PendingSinkFailure t_pending_sink_failure{};

void KeepPendingSinkFailure(const char* text) {
  // Only the first failure is kept until it is raised or forgotten, and later ones on the same
  // thread are dropped; snprintf cuts the text to 159 bytes plus the terminating zero.
  if (t_pending_sink_failure.set) return;
  std::snprintf(t_pending_sink_failure.text, sizeof t_pending_sink_failure.text, "%s", text);
  t_pending_sink_failure.set = true;
}

// Writes characters into a caller's buffer, or only counts them when the buffer is null, so one
// routine serves both the sizing pass and the writing pass.
class MessageWriter {
 public:
  explicit MessageWriter(char* buffer) : out_(buffer) {}
  void Put(char c) {
    // Each LF becomes CR LF: "a\nb" counts 4 bytes and, with a buffer, needs 5 so the trailing
    // zero fits.
    if (c == '\n') Emit('\r');
    Emit(c);
  }
  void Put(const char* s) {
    for (; *s != '\0'; ++s) Put(*s);
  }
  int Finish() {
    if (out_ != nullptr) out_[count_] = '\0';
    return count_;
  }

 private:
  void Emit(char c) {
    if (out_ != nullptr) out_[count_] = c;
    ++count_;
  }
  char* out_;
  int count_ = 0;
};

// The shortest general decimal form of the value, with the decimal separator of the locale.
std::string FormatDouble(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// The library's text, HTML-escaped; an empty one as two double quotes.
std::string Quoted(const char* s) { return *s == '\0' ? std::string("\"\"") : vesklib::HtmlEscape(s); }

std::string PositionText(int line, int column) {
  char text[128];
  std::snprintf(text, sizeof text, "<font color=\"red\">linia: %d   kolumna: %d</font> ", line, column);
  return text;
}

}  // namespace

void TRenderErrorList::Create() {
  std::lock_guard lock(mutex_);
  exists_ = true;
  lines_.clear();
}

void TRenderErrorList::Destroy() {
  std::lock_guard lock(mutex_);
  exists_ = false;
  lines_.clear();
}

bool TRenderErrorList::Exists() const {
  std::lock_guard lock(mutex_);
  return exists_;
}

// Reads exists_ without locking because every caller already holds mutex_; with no stop scope on
// this thread Current gives null and exists_ alone decides.
bool TRenderErrorList::Writable() const {
  const std::atomic<bool>* stop = TErrorWritesStopScope::Current();
  return exists_ && (stop == nullptr || !stop->load());
}

void TRenderErrorList::Add(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (Writable()) lines_.push_back(line);
}

void TRenderErrorList::Insert(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (Writable()) lines_.insert(lines_.begin(), line);
}

void TRenderErrorList::AddUnique(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (!Writable()) return;
  for (const auto& l : lines_) {
    if (l == line) return;
  }
  lines_.push_back(line);
}

void TRenderErrorList::Clear() {
  std::lock_guard lock(mutex_);
  if (Writable()) lines_.clear();
}

int TRenderErrorList::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(lines_.size());
}

std::string TRenderErrorList::Text() const { return Take().text; }

std::vector<std::string> TRenderErrorList::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

TRenderErrorList::Snapshot TRenderErrorList::Take() const {
  std::lock_guard lock(mutex_);
  Snapshot s;
  // Lines "a" and "b" give text "a\r\nb\r\n" and count 2, both read from the same state.
  for (const auto& l : lines_) s.text += l + "\r\n";
  s.count = static_cast<int>(lines_.size());
  return s;
}

void TRenderErrorList::WrapInParagraph() {
  std::lock_guard lock(mutex_);
  if (!Writable() || lines_.empty()) return;
  lines_.insert(lines_.begin(), "<p>");
  lines_.push_back("</p>");
}

void TRenderErrorList::ResetSinkPlace() {
  std::lock_guard lock(mutex_);
  if (Writable()) place_ = SinkPlace{};
}

TRenderErrorList& ErrorList() {
  static TRenderErrorList list;
  return list;
}

void ClearErrors() {
  ErrorList().Clear();
  ErrorList().ResetSinkPlace();
}

std::string TakeErrorsText() {
  if (!ErrorList().Exists()) return {};
  std::string text = ErrorList().Text();
  ClearErrors();
  return text;
}

int FormatCMessage(char* Buffer, const char* Format, va_list Arguments) {
  MessageWriter w(Buffer);
  for (const char* p = Format; *p != '\0'; ++p) {
    if (*p != '%') {
      w.Put(*p);
      continue;
    }
    // The byte after '%' selects the conversion; a trailing '%' gives the terminating zero, which
    // reaches default and throws, so the scan never passes the end.
    ++p;
    switch (*p) {
      case '%':
        w.Put('%');
        break;
      case 'd':
      case 'i':
        w.Put(std::to_string(va_arg(Arguments, int)).c_str());
        break;
      case 'u':
        w.Put(std::to_string(va_arg(Arguments, unsigned)).c_str());
        break;
      case 'x': {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", va_arg(Arguments, unsigned));
        w.Put(hex);
        break;
      }
      case 'g':
        w.Put(FormatDouble(va_arg(Arguments, double)).c_str());
        break;
      case 's': {
        const char* s = va_arg(Arguments, const char*);
        if (s != nullptr) w.Put(s);
        break;
      }
      default:
        throw std::runtime_error("Unsupported Format Specifier");
    }
  }
  return w.Finish();
}

extern "C" void GenericErrorSink(void* Context, const char* Format, ...) {
  try {
    // Without a list nothing is formatted.
    if (Format == nullptr || !ErrorList().Exists()) return;
    va_list args;
    va_start(args, Format);
    va_list again;
    // A va_list that has been read cannot be read again, so the writing pass gets its own copy.
    va_copy(again, args);
    std::string text;
    try {
      const int n = FormatCMessage(nullptr, Format, args);
      // The count n excludes the zero, so the string gets n+1 bytes for the writer's terminator
      // and is then cut back to n.
      text.resize(static_cast<size_t>(n) + 1);
      FormatCMessage(text.data(), Format, again);
      text.resize(static_cast<size_t>(n));
    } catch (...) {
      va_end(again);
      va_end(args);
      throw;
    }
    va_end(again);
    va_end(args);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    ErrorList().Add(platform::SanitizeUtf8(vesklib::HtmlEscape(text)) + "<br>");
  } catch (const std::exception& e) {
    KeepPendingSinkFailure(e.what());
  } catch (...) {
  }
}

extern "C" void DropGenericErrors(void*, const char*, ...) {}

extern "C" void StructuredErrorSink(void* UserData, xmlErrorPtr Error) {
  try {
    if (Error == nullptr) return;
    ErrorList().WithSinkPlace([&](std::vector<std::string>& lines, TRenderErrorList::SinkPlace& place) {
      const std::string file = Error->file != nullptr ? Error->file : "";
      std::string p;
      if (Error->line != place.line || Error->int2 != place.column || file != place.file) {
        p = PositionText(Error->line, Error->int2);
        // The file line appears only on a change of file, so records without a file never get it.
        if (file != place.file) p = "Plik: " + vesklib::HtmlEscape(file) + "<br>" + p;
        place.line = Error->line;
        place.column = Error->int2;
        place.file = file;
      }
      if (Error->str1 != nullptr) {
        const std::string value = "Wartość: <font color=\"red\">" + Quoted(Error->str1) + "</font>";
        p = p.empty() ? value : p + "  " + value;
      }
      if (Error->str2 != nullptr) p += "   Powód błędu: " + Quoted(Error->str2);
      if (Error->str3 != nullptr) p += "<br>  " + Quoted(Error->str3);
      const std::string message = Error->message != nullptr ? Error->message : "";
      // A record with an unchanged place, no strings and an empty message adds no line.
      if (!message.empty()) p = p.empty() ? vesklib::HtmlEscape(message) : p + "<br>" + vesklib::HtmlEscape(message);
      if (!p.empty()) lines.push_back(platform::SanitizeUtf8(p) + "<br>");
    });
  } catch (...) {
  }
}

// The flag is cleared before the throw, so each kept failure is raised once.
void RaisePendingSinkFailure() {
  if (!t_pending_sink_failure.set) return;
  t_pending_sink_failure.set = false;
  throw std::runtime_error(t_pending_sink_failure.text);
}

void ForgetPendingSinkFailure() { t_pending_sink_failure.set = false; }
