#pragma once

#include <time.h>

#include <QApplication>
#include <QChildEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "module/UDorvane_HtmlView.h"
#include "platform/qt/testing/QtApplicationFixture.h"

// Reading what the wizard's web views show, for the tests and the form benchmark: values of
// scripts run in the application's world (the pages' own scripts stay off), the pages' text,
// copies of the frames a view shows, and a heartbeat of the window thread.
namespace htmlviewtest {

using platform::qt::testing::RunEventsUntil;

// The value of script in the view's page; invalid when none came within the time.
inline QVariant Script(THtmlView* view, const QString& script, int timeout_ms = 30000) {
  struct Answer {
    bool done = false;
    QVariant value;
  };
  auto answer = std::make_shared<Answer>();
  view->RunScript(script, [answer](const QVariant& v) {
    answer->value = v;
    answer->done = true;
  });
  RunEventsUntil([&] { return answer->done; }, timeout_ms);
  return answer->value;
}

// The text of the page the view shows.
inline QString PageText(THtmlView* view, int timeout_ms = 30000) {
  return Script(view, "document.body ? document.body.innerText : ''", timeout_ms).toString();
}

// Waits until the view shows a page that no earlier call saw, loaded whole (or, unless whole, as
// far as part) and holding part; marks that page as seen. A page loaded anew from the same
// address is a new page.
inline bool ShowsNewPage(THtmlView* view, const QString& part, int timeout_ms = 30000, bool whole = true) {
  // The mark names the call, so that a probe whose answer came too late (the page's renderer was
  // busy) still counts for the call that made it, and for no later one.
  static int calls = 0;
  const QString mark = QString::number(++calls);
  const QString literal =
      QString::fromUtf8(QJsonDocument(QJsonArray{part, whole, mark}).toJson(QJsonDocument::Compact));
  const QString probe = QStringLiteral(
                            "(function (part, whole, mark) {"
                            "  const root = document.documentElement;"
                            "  if (!root) return false;"
                            "  if (root.hasAttribute('data-test-seen')) return root.getAttribute('data-test-seen') === mark;"
                            "  if (whole && document.readyState !== 'complete') return false;"
                            "  if (!document.body || document.body.textContent.indexOf(part) < 0) return false;"
                            "  root.setAttribute('data-test-seen', mark);"
                            "  return true;"
                            "}).apply(null, %1)")
                            .arg(literal);
  // Each probe waits a short while for its answer: one that runs while the page's renderer is busy
  // with a large page answers late, and the next probe asks again.
  constexpr int kProbeMs = 2000;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeout_ms) {
    const int left = static_cast<int>(timeout_ms - clock.elapsed());
    if (Script(view, probe, std::clamp(left, 1, kProbeMs)).toBool()) return true;
    RunEventsUntil([] { return false; }, 50);
  }
  return false;
}

// True while the view shows the page that ShowsNewPage saw last.
inline bool ShowsSeenPage(THtmlView* view) {
  return Script(view, "document.documentElement.hasAttribute('data-test-seen')").toBool();
}

// Beats every few milliseconds on the thread that makes it (the window thread) and keeps how late
// a beat came at most: in wall time, and as far as the thread's own work made it late, that is
// the thread's processor time between two beats beyond one interval, which other programs on the
// machine cannot stretch.
class Heartbeat {
 public:
  static constexpr int kBeatMs = 10;

  Heartbeat() {
    timer_.setInterval(kBeatMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Beat(); });
    Restart();
    timer_.start();
  }

  void Restart() {
    clock_.start();
    last_wall_ = 0;
    last_cpu_ = ThreadCpuMs();
    longest_gap_ = 0;
    longest_work_ = 0;
    discount_wall_ = 0;
    discount_cpu_ = 0;
  }

  double LongestGapMs() const { return longest_gap_; }
  double LongestOwnMissMs() const { return longest_work_; }

  // Leaves time that the caller spent measuring on this thread out of the current gap.
  void Discount(double wall_ms, double cpu_ms) {
    discount_wall_ += wall_ms;
    discount_cpu_ += cpu_ms;
  }

  static double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
  }

 private:
  void Beat() {
    const double wall = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    const double cpu = ThreadCpuMs();
    longest_gap_ = std::max(longest_gap_, wall - last_wall_ - kBeatMs - discount_wall_);
    longest_work_ = std::max(longest_work_, cpu - last_cpu_ - discount_cpu_ - kBeatMs);
    last_wall_ = wall;
    last_cpu_ = cpu;
    discount_wall_ = 0;
    discount_cpu_ = 0;
  }

  QTimer timer_;
  QElapsedTimer clock_;
  double last_wall_ = 0;
  double last_cpu_ = 0;
  double longest_gap_ = 0;
  double longest_work_ = 0;
  double discount_wall_ = 0;
  double discount_cpu_ = 0;
};

// Milliseconds on a steady clock that every caller shares.
inline double NowMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer c;
    c.start();
    return c;
  }();
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Copies a view as it shows (with what is in front of the engine's widget) after the paints of the
// widgets in it: the engine's widget (a new one comes with each renderer of a page) and any other.
// A copy is made once the paint is over; of several paints before it, the copy carries the time
// of the last, so that it is never earlier than the frame's. The paints that copying makes are
// not counted. Copies are made while running, and when CopyAt asks for one.
class FrameCopies final : public QObject {
 public:
  // The copy, when the frame it shows was painted, and the wall and processor time of copying.
  using TOnFrame = std::function<void(const QImage& frame, double painted_ms, double copy_wall_ms, double copy_cpu_ms)>;

  FrameCopies(QWebEngineView* view, TOnFrame on_frame) : view_(view), on_frame_(std::move(on_frame)) {
    view_->installEventFilter(this);
    for (QWidget* w : view_->findChildren<QWidget*>()) w->installEventFilter(this);
  }

  void Start() { running_ = true; }
  void Stop() { running_ = false; }
  // A copy, as if a paint had ended at `at`.
  void CopyAt(double at) { Painted(at, true); }

  QImage CopyNow() {
    copying_ = true;
    QImage frame = view_->grab().toImage();
    copying_ = false;
    return frame;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded) {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) child->installEventFilter(this);
    } else if (event->type() == QEvent::Paint && watched != view_ && !copying_) {
      Painted(NowMs(), running_);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void Painted(double at, bool copy) {
    if (!copy) return;
    last_paint_ = at;
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          pending_ = false;
          const double start = NowMs();
          const double cpu = Heartbeat::ThreadCpuMs();
          const QImage frame = CopyNow();
          on_frame_(frame, last_paint_, NowMs() - start, Heartbeat::ThreadCpuMs() - cpu);
        },
        Qt::QueuedConnection);
  }

  QWebEngineView* view_;
  TOnFrame on_frame_;
  bool running_ = false;
  bool pending_ = false;
  bool copying_ = false;
  double last_paint_ = -1;
};

// The real PCC-3 declaration with its taxpayer block repeated until the text is about 1 MB.
inline std::string LargeDeclaration(const std::string& xml) {
  const size_t begin = xml.find("<Podmiot1");
  const size_t end = xml.find("</Podmiot1>") + std::string("</Podmiot1>").size();
  const std::string block = xml.substr(begin, end - begin) + "\n  ";
  std::string out = xml.substr(0, end);
  while (out.size() < 1000000) out += "\n  " + block;
  return out + xml.substr(end);
}

}  // namespace htmlviewtest
