#include "rendering/TTransformThread.h"

#include <libxml/xmlerror.h>

#include "rendering/uXmlXsltCache.h"
#include "rendering/uXmlXsltEngine.h"
#include "rendering/uXmlXsltErrors.h"
#include "rendering/uXmlXsltRun.h"
#include "rendering/uXmlXsltText.h"

TTransformThread::TTransformThread(TEndTransformEvent pEndTransformEvent, std::string pXML, std::string pxsl_FileName,
                                   std::string pxsl_URL, std::string pHref, bool pSaveResToFile, bool pMakeJpkUpo,
                                   platform::Dispatcher& ADispatcher)
    : FShared(std::make_shared<TShared>()),
      FDispatcher(ADispatcher),
      FXML(std::move(pXML)),
      xsl_FileName(std::move(pxsl_FileName)),
      xsl_URL(std::move(pxsl_URL)),
      fHref(std::move(pHref)),
      FSettings(EngineSettingsSnapshot()),
      fSaveResToFile(pSaveResToFile),
      fMakeJpkUpo(pMakeJpkUpo) {
  FShared->FEndTransformEvent = std::move(pEndTransformEvent);
  // Files found in the cache at inspection leave the URL unknown: the stylesheet then comes from
  // the namespace address followed by its file name.
  if (xsl_URL.empty()) xsl_URL = fHref + xsl_FileName;
}

TTransformWorker::TTransformWorker() : FThread([this] { Loop(); }) {}

TTransformWorker::~TTransformWorker() {
  {
    std::lock_guard lock(FLock);
    FQuit = true;
  }
  FWake.notify_all();
  FThread.join();
}

bool TTransformWorker::TryRun(std::function<void()> body, std::function<void()> finished) {
  {
    std::lock_guard lock(FLock);
    if (FBody) return false;
    FBody = std::move(body);
    FFinished = std::move(finished);
  }
  FWake.notify_all();
  return true;
}

bool TTransformWorker::Idle() const {
  std::lock_guard lock(FLock);
  return !FBody;
}

void TTransformWorker::Loop() {
  std::unique_lock lock(FLock);
  for (;;) {
    FWake.wait(lock, [this] { return FQuit || FBody; });
    if (!FBody) return;  // told to quit while idle; a handed-over body always runs
    const std::function<void()> body = FBody;
    lock.unlock();
    body();
    lock.lock();
    FBody = nullptr;
    std::function<void()> finished = std::move(FFinished);
    FFinished = nullptr;
    lock.unlock();
    if (finished) finished();
    lock.lock();
  }
}

TTransformThread::~TTransformThread() {
  Terminate();
  WaitFor();
}

void TTransformThread::Start(TTransformWorker& Worker) {
  {
    std::lock_guard lock(FShared->FLock);
    if (FShared->FStarted) return;
    FShared->FStarted = true;
  }
  // The thread object may go as soon as it counts as finished; the end notice touches only the
  // shared part, which it holds.
  const bool handed = Worker.TryRun([this] { Execute(); },
                                    [shared = FShared] {
                                      std::lock_guard lock(shared->FLock);
                                      shared->FFinished = true;
                                      shared->FDone.notify_all();
                                    });
  if (!handed) {
    std::lock_guard lock(FShared->FLock);
    FShared->FStarted = false;
  }
}

void TTransformThread::Terminate() { FShared->fIsShutdown = true; }

bool TTransformThread::Terminated() const { return FShared->fIsShutdown; }

bool TTransformThread::Finished() const {
  std::lock_guard lock(FShared->FLock);
  return FShared->FFinished;
}

void TTransformThread::WaitFor() {
  std::unique_lock lock(FShared->FLock);
  FShared->FDone.wait(lock, [this] { return !FShared->FStarted || FShared->FFinished; });
}

bool TTransformThread::IsCancelled() const { return FShared->fIsShutdown || CancelAll(); }

void TTransformThread::Execute() {
  // libxml2 keeps its generic handler per thread; this thread's parser messages are not collected,
  // and never reach the process's standard error.
  xmlSetGenericErrorFunc(nullptr, DropGenericErrors);
  // The thread's downloads, the entity loader's included, end within a second once it is told to
  // stop.
  TDownloadStopScope stop(&FShared->fIsShutdown);
  // Once told to stop, its lines would land in the list of the run that replaced it.
  TErrorWritesStopScope quiet(&FShared->fIsShutdown);
  const std::string path = (fMakeJpkUpo ? ReadOnlyFolder() : CacheFolder()) + xsl_FileName;
  // The result tree and the stylesheet of the transform, freed once the report is on its way: the
  // form does not wait for them.
  TXsltLeftovers leftovers;
  bool report = false;
  try {
    if (!EnsureStylesheet() || IsCancelled() || (!xslFromRes && (!IsValidXslFile(path) || IsCancelled()))) {
      // The stylesheet could not be obtained, or it was rejected.
      if (!IsCancelled()) sHtml8 = FailureText(path);
    } else if (!Transform(path, leftovers) && !IsCancelled()) {
      sHtml8 = ErrorList().Text();
    }
    report = true;
  } catch (const std::exception& e) {
    // A cache file that cannot be written, or a library message that cannot be formatted.
    if (!IsCancelled()) {
      ErrorList().Add(ExceptionLine(e));
      sHtml8 = FailureText(path);
      report = true;
    }
  } catch (...) {
  }
  if (report && !IsCancelled() && FShared->FEndTransformEvent) PostEndTransform();
  leftovers.result.reset();
  leftovers.style.reset();
  ForgetPendingSinkFailure();
}

std::string TTransformThread::FailureText(const std::string& StylesheetPath) const {
  // Its lines say why the form could not be obtained; a failure that left none gets the failure
  // line, so that it is never taken for a form.
  if (ErrorList().Count() == 0) ErrorList().Add(TransformFailureLine(StylesheetPath));
  return ErrorList().Text();
}

bool TTransformThread::EnsureStylesheet() {
  if (fMakeJpkUpo) {
    const std::string ready = ReadOnlyFolder();
    if (!ready.empty() && RegularFileExists(ready + xsl_FileName)) return true;
    const std::string resource = ResourceNameOf(xsl_FileName);
    xslFromRes = ResourceExists(resource);
    if (xslFromRes) sXsl8 = LoadXmlResource(resource);
    return !sXsl8.empty();
  }
  const std::string path = CacheFolder() + xsl_FileName;
  const TCacheLookup found = LookUpOrFetch(path, [&] {
    if (xsl_URL.empty() || !CheckInternetConnection()) return true;
    // A client of the thread's own, so that the download does not hold the shared one.
    std::unique_ptr<rendering::RenderHttpClient> client;
    if (FSettings) {
      vesklib::TVeskLIBInternetSettings settings;
      settings.SetAsString(*FSettings);
      client = std::make_unique<rendering::RenderHttpClient>(&settings);
    }
    struct Disconnect {
      rendering::RenderHttpClient* c;
      ~Disconnect() {
        if (c != nullptr && c->Connected()) c->Disconnect();
      }
    } disconnect{client.get()};
    const CacheDownload d = DownloadIntoCache(
        [&](const std::string& url) {
          return client ? client->Get(url, rendering::kMaxDownloadBytes, &FShared->fIsShutdown) : SharedClientGet(url);
        },
        xsl_URL, path);
    // Any other status names the namespace address, not the stylesheet's URL.
    return AddDownloadLine(d, xsl_URL, fHref);
  });
  return found.goes_on && found.present;
}

bool TTransformThread::Transform(const std::string& StylesheetPath, TXsltLeftovers& Leftovers) {
  TXsltInput input;
  input.XML = FXML;
  if (xslFromRes && !sXsl8.empty()) {
    input.XslData = sXsl8;
  } else {
    input.XslFileName = StylesheetPath;
  }
  return TransformToHtml(input, StylesheetPath, fSaveResToFile, [this] { return IsCancelled(); }, sHtml8, &Leftovers);
}

void TTransformThread::PostEndTransform() {
  // The report runs on the dispatcher's thread, where stop requests are made, so a thread told to
  // stop before its report runs never reports.
  FDispatcher.post([shared = FShared, sender = static_cast<const void*>(this), html = std::move(sHtml8)] {
    if (shared->fIsShutdown || CancelAll()) return;
    const TRenderErrorList::Snapshot errors = ErrorList().Take();
    shared->FEndTransformEvent(sender, html, errors.text, errors.count);
    ErrorList().Clear();
  });
}

void TTarvThreadList::Add(std::unique_ptr<TTransformThread> thread) {
  std::lock_guard lock(FLock);
  FList.push_back(std::move(thread));
}

std::vector<std::unique_ptr<TTransformThread>> TTarvThreadList::TakeFinished() {
  std::lock_guard lock(FLock);
  std::vector<std::unique_ptr<TTransformThread>> done;
  for (auto it = FList.begin(); it != FList.end();) {
    if ((*it)->Finished()) {
      done.push_back(std::move(*it));
      it = FList.erase(it);
    } else {
      ++it;
    }
  }
  return done;
}

std::vector<std::unique_ptr<TTransformThread>> TTarvThreadList::TakeAll() {
  std::lock_guard lock(FLock);
  std::vector<std::unique_ptr<TTransformThread>> all;
  all.swap(FList);
  return all;
}

void TTarvThreadList::ForEach(const std::function<void(TTransformThread&)>& fn) {
  std::lock_guard lock(FLock);
  for (auto it = FList.rbegin(); it != FList.rend(); ++it) fn(**it);
}

size_t TTarvThreadList::Count() const {
  std::lock_guard lock(FLock);
  return FList.size();
}

TThreadManager::~TThreadManager() {
  TerminateThreads();
  for (auto& thread : FList.TakeAll()) thread->WaitFor();
  FWorkers.clear();
}

TTransformWorker& TThreadManager::IdleWorker() {
  TTransformWorker* idle = nullptr;
  for (auto it = FWorkers.begin(); it != FWorkers.end();) {
    if (!(*it)->Idle()) {
      ++it;
    } else if (idle == nullptr) {
      idle = (it++)->get();
    } else {
      it = FWorkers.erase(it);  // an idle worker ends at once
    }
  }
  if (idle != nullptr) return *idle;
  FWorkers.push_back(std::make_unique<TTransformWorker>());
  return *FWorkers.back();
}

void TThreadManager::Add(std::unique_ptr<TTransformThread> thread) {
  for (auto& done : FList.TakeFinished()) {
    done->Terminate();  // a released thread never reports: its report would name a freed sender
    done->WaitFor();
  }
  TTransformThread& t = *thread;
  FList.Add(std::move(thread));
  t.Start(IdleWorker());
}

std::vector<std::thread::id> TThreadManager::WorkerIds() const {
  std::vector<std::thread::id> ids;
  for (const auto& w : FWorkers) ids.push_back(w->Id());
  return ids;
}

void TThreadManager::TerminateThreads() {
  // Finished threads too: a report they posted may still be waiting to run.
  FList.ForEach([](TTransformThread& t) { t.Terminate(); });
}
