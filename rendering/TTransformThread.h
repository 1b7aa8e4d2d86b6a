#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dispatcher.h"
#include "rendering/uXmlXsltRun.h"

// The renderer's transform threads and the manager that owns them.

// A long-lived thread that runs the bodies of transform threads, one at a time. A fresh thread
// would touch its stack and heap pages anew for every preview, and on this platform a page's first
// touch costs more than the transform of a small form. Owned by a thread manager; host thread.
class TTransformWorker {
 public:
  TTransformWorker();
  // Ends the thread once the body it runs has returned, and joins it.
  ~TTransformWorker();
  TTransformWorker(const TTransformWorker&) = delete;
  TTransformWorker& operator=(const TTransformWorker&) = delete;

  // Hands body to the thread unless it is running one; false when it is. Once body has returned,
  // the worker counts as idle and then calls finished.
  bool TryRun(std::function<void()> body, std::function<void()> finished);
  bool Idle() const;
  std::thread::id Id() const { return FThread.get_id(); }

 private:
  void Loop();

  mutable std::mutex FLock;
  std::condition_variable FWake;
  std::function<void()> FBody;  // set while a body is handed over or running
  std::function<void()> FFinished;
  bool FQuit = false;
  std::thread FThread;
};

// The rendering component's completion event: Sender is the component when no transform could
// start, else the transform thread that produced the result; _OutHtml is the HTML (UTF-8), or the
// error text when no transform could start; ErrMsg is the error list's text and ErrCount its
// number of lines at that moment. Always called on the component's dispatcher thread.
using TEndTransformEvent =
    std::function<void(const void* Sender, const std::string& _OutHtml, const std::string& ErrMsg, int ErrCount)>;

// One transform on a worker thread of its own: makes sure the form's stylesheet is in the cache (or, with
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
  // Waits for the end of the thread body.
  ~TTransformThread();
  TTransformThread(const TTransformThread&) = delete;
  TTransformThread& operator=(const TTransformThread&) = delete;

  // Runs the thread body on the worker, which must be idle. Once.
  void Start(TTransformWorker& Worker);
  // Tells the thread to stop; does not wait. Also keeps a report already posted from being
  // delivered. Any thread.
  void Terminate();
  bool Terminated() const;
  // The thread body has returned.
  bool Finished() const;
  // Waits until the thread body has returned (at once when it was never started).
  void WaitFor();

 private:
  // What the posted report and the worker's run of the body need; it outlives the thread object.
  struct TShared {
    std::atomic<bool> fIsShutdown{false};
    TEndTransformEvent FEndTransformEvent;
    std::mutex FLock;
    std::condition_variable FDone;
    bool FStarted = false;
    bool FFinished = false;
  };

  void Execute();
  bool EnsureStylesheet();
  // Leftovers receives what the transform leaves to free.
  bool Transform(const std::string& StylesheetPath, TXsltLeftovers& Leftovers);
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

// Owns the transform threads of one rendering component and the workers they run on. Host thread.
class TThreadManager {
 public:
  TThreadManager() = default;
  // Tells every thread to stop and waits until all have ended; then ends the workers.
  ~TThreadManager();
  TThreadManager(const TThreadManager&) = delete;
  TThreadManager& operator=(const TThreadManager&) = delete;

  // Takes the thread over and starts it on an idle worker, or on a new one while the others are
  // still busy (a thread told to stop finishes its current step first); threads that have ended
  // are released, and of the idle workers one is kept.
  void Add(std::unique_ptr<TTransformThread> thread);
  // Tells every listed thread to stop, without waiting.
  void TerminateThreads();
  size_t Count() const { return FList.Count(); }
  // The threads of the workers, oldest first.
  std::vector<std::thread::id> WorkerIds() const;

 private:
  TTransformWorker& IdleWorker();

  TTarvThreadList FList;
  std::vector<std::unique_ptr<TTransformWorker>> FWorkers;
};
