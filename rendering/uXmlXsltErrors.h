#pragma once

#include <libxml/xmlerror.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

#include "rendering/ThreadStopScope.h"

// The renderer's module-wide error list and the sinks through which libxml2 and libxslt write
// into it. Every problem of the renderer becomes one line of the list, an HTML fragment.

// The list exists while the XML engine runs (from the first component to the end of the last).
// Every operation holds the list's lock and may be called from any thread; without a list, writes
// are dropped and reads give nothing.
class TRenderErrorList {
 public:
  struct Snapshot {
    std::string text;
    int count = 0;
  };

  void Create();   // engine start: a new, empty list
  void Destroy();  // engine end
  bool Exists() const;

  void Add(const std::string& line);     // as the last line
  void Insert(const std::string& line);  // as the first line
  // Adds the line unless the list already holds that very line.
  void AddUnique(const std::string& line);
  void Clear();
  int Count() const;
  // The lines, each followed by CR LF.
  std::string Text() const;
  std::vector<std::string> Lines() const;
  // Text and count read under one hold of the lock.
  Snapshot Take() const;
  // When the list holds a line: "<p>" as its first line and "</p>" as its last, in one step.
  void WrapInParagraph();

  // The memory of StructuredErrorSink: the place of the last schema error it wrote.
  struct SinkPlace {
    std::string file;
    int line = -1;
    int column = -1;
  };
  // Runs fn(lines, place) under the lock when the list exists.
  template <class Fn>
  void WithSinkPlace(Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (Writable()) fn(lines_, place_);
  }
  void ResetSinkPlace();

 private:
  // The list exists and this thread's writes are not stopped (TErrorWritesStopScope).
  bool Writable() const;

  mutable std::mutex mutex_;
  bool exists_ = false;
  std::vector<std::string> lines_;
  SinkPlace place_;
};

// The module's one error list.
TRenderErrorList& ErrorList();

// For its lifetime, this thread's writes into the list are dropped once *stop is set: a transform
// that was told to stop and still finishes writes nothing into the list of the run that replaced
// it. Scopes nest.
using TErrorWritesStopScope = rendering::TThreadStopScope<struct TErrorWritesStop>;

// Empties the list (when it exists) and forgets the place StructuredErrorSink remembered.
void ClearErrors();

// The list's text, then ClearErrors; empty when the list does not exist.
std::string TakeErrorsText();

// Formats a library message printf-like: %%, %d and %i (int), %u (unsigned), %x (eight upper-case
// hexadecimal digits of a 32-bit value), %g (double) and %s (a string; null writes nothing). Every
// LF byte is written as CR LF. Without a buffer it only counts; with one, a zero byte follows the
// text, and the buffer must hold the count plus one. Returns the number of bytes. Any other
// conversion, flags, widths and a "%" at the end raise std::runtime_error
// "Unsupported Format Specifier".
int FormatCMessage(char* Buffer, const char* Format, va_list Arguments);

// The generic error handler given to libxml2 and libxslt: formats the message, drops the line
// breaks at its end, appends "<br>" and adds it as the last line. A message that cannot be
// formatted is not added; the failure is kept for the thread's current component operation
// (RaisePendingSinkFailure).
extern "C" void GenericErrorSink(void* Context, const char* Format, ...);

// A generic handler that drops every message: libxml2 keeps its generic handler per thread, and
// on the transform threads its messages are not collected (and never reach the process's stderr).
extern "C" void DropGenericErrors(void* Context, const char* Format, ...);

// The structured error handler of schema compilation and validation: at most one line per error
// record, with a position header when the place differs from the last one written.
extern "C" void StructuredErrorSink(void* UserData, xmlErrorPtr Error);

// Raises, as std::runtime_error, a formatting failure the sinks recorded on this thread since the
// last call, and forgets it.
void RaisePendingSinkFailure();
// Forgets such a failure without raising it.
void ForgetPendingSinkFailure();
