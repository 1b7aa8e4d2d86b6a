#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dispatcher.h"

// The renderer's transform threads and the manager that owns them.

// The rendering component's completion event: Sender is the component when no transform could
// start, else the transform thread that produced the result; _OutHtml is the HTML (UTF-8), or the
// error text when no transform could start; ErrMsg is the error list's text and ErrCount its
// number of lines at that moment. Always called on the component's dispatcher thread.
using TEndTransformEvent =
    std::function<void(const void* Sender, const std::string& _OutHtml, const std::string& ErrMsg, int ErrCount)>;

// One transform on a thread of its own: makes sure the form's stylesheet is in the cache (or, with
// MakeJpkUpo, in the folder of ready stylesheets or a resource), checks it, transforms the
// declaration and posts the report to the dispatcher's thread: the HTML, or, when the stylesheet
// could not be obtained or the transform failed, the error text with a count above 0. A thread
// told to stop (Terminate, or the module-wide CancelAll) ends at its next check and never reports;
// Terminate also ends a running download within a second, while an XSLT run in progress finishes
// first.
class TTransformThread {
 public:
  TTransformThread(TEndTransformEvent pEndTransformEvent, std::string pXML, std::string pxsl_FileName,
                   std::string pxsl_URL, std::string pHref, bool pSaveResToFile, bool pMakeJpkUpo,
                   platform::Dispatcher& ADispatcher);
  // Waits for the thread's end.
  ~TTransformThread();
  TTransformThread(const TTransformThread&) = delete;
  TTransformThread& operator=(const TTransformThread&) = delete;

  // Starts the thread body. Once.
  void Start();
  // Tells the thread to stop; does not wait. Also keeps a report already posted from being
  // delivered. Any thread.
  void Terminate();
  bool Terminated() const;
  // The thread body has returned.
  bool Finished() const;
  void WaitFor();

 private:
  // What the posted report needs; it outlives the thread object.
  struct TShared {
    std::atomic<bool> fIsShutdown{false};
    TEndTransformEvent FEndTransformEvent;
  };

  void Execute();
  bool EnsureStylesheet();
  bool Transform(const std::string& StylesheetPath);
  bool IsCancelled() const;
  std::string FailureText(const std::string& StylesheetPath) const;
  void PostEndTransform();

  std::shared_ptr<TShared> FShared;
  platform::Dispatcher& FDispatcher;
  std::string FXML;
  std::string sXsl8;
  std::string xsl_FileName;
  std::string xsl_URL;
  std::string fHref;
  // The connection settings the thread's own download client is built from; none: no client.
  std::optional<std::string> FSettings;
  bool fSaveResToFile;
  bool fMakeJpkUpo;
  bool xslFromRes = false;
  std::string sHtml8;
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

// The registered threads of one manager, under one lock.
class TTarvThreadList {
 public:
  void Add(std::unique_ptr<TTransformThread> thread);
  // Takes the threads whose body has returned out of the list.
  std::vector<std::unique_ptr<TTransformThread>> TakeFinished();
  std::vector<std::unique_ptr<TTransformThread>> TakeAll();
  // Calls fn for every thread, from the last to the first, under the lock.
  void ForEach(const std::function<void(TTransformThread&)>& fn);
  size_t Count() const;

 private:
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TTransformThread>> FList;
};

// Owns the transform threads of one rendering component. Host thread.
class TThreadManager {
 public:
  TThreadManager() = default;
  // Tells every thread to stop and waits until all have ended.
  ~TThreadManager();
  TThreadManager(const TThreadManager&) = delete;
  TThreadManager& operator=(const TThreadManager&) = delete;

  // Takes the thread over and starts it; threads that have ended are released.
  void Add(std::unique_ptr<TTransformThread> thread);
  // Tells every listed thread to stop, without waiting.
  void TerminateThreads();
  size_t Count() const { return FList.Count(); }

 private:
  TTarvThreadList FList;
};
