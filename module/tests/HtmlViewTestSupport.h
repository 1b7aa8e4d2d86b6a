#pragma once

#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <algorithm>
#include <memory>
#include <string>

#include "module/UDorvane_HtmlView.h"
#include "platform/qt/testing/QtApplicationFixture.h"

// Reading what the wizard's web views show, for the tests and the form benchmark: values of
// scripts run in the application's world (the pages' own scripts stay off), the pages' text, and
// a heartbeat of the window thread.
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
  const QString literal = QString::fromUtf8(QJsonDocument(QJsonArray{part, whole}).toJson(QJsonDocument::Compact));
  const QString probe = QStringLiteral(
                            "(function (part, whole) {"
                            "  const root = document.documentElement;"
                            "  if (!root || root.hasAttribute('data-test-seen')) return false;"
                            "  if (whole && document.readyState !== 'complete') return false;"
                            "  if (!document.body || document.body.textContent.indexOf(part) < 0) return false;"
                            "  root.setAttribute('data-test-seen', '');"
                            "  return true;"
                            "}).apply(null, %1)")
                            .arg(literal);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeout_ms) {
    const int left = static_cast<int>(timeout_ms - clock.elapsed());
    if (Script(view, probe, std::max(left, 1)).toBool()) return true;
    RunEventsUntil([] { return false; }, 50);
  }
  return false;
}

// True while the view shows the page that ShowsNewPage saw last.
inline bool ShowsSeenPage(THtmlView* view) {
  return Script(view, "document.documentElement.hasAttribute('data-test-seen')").toBool();
}

// Beats every few milliseconds on the thread that makes it (the window thread) and keeps the
// longest gap between two beats, and the longest time the thread itself worked within one gap
// (its processor time), which other programs on the machine cannot stretch.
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
  }

  double LongestGapMs() const { return longest_gap_; }
  double LongestWorkMs() const { return longest_work_; }

 private:
  static double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
  }

  void Beat() {
    const double wall = static_cast<double>(clock_.nsecsElapsed()) / 1e6;
    const double cpu = ThreadCpuMs();
    longest_gap_ = std::max(longest_gap_, wall - last_wall_ - kBeatMs);
    longest_work_ = std::max(longest_work_, cpu - last_cpu_);
    last_wall_ = wall;
    last_cpu_ = cpu;
  }

  QTimer timer_;
  QElapsedTimer clock_;
  double last_wall_ = 0;
  double last_cpu_ = 0;
  double longest_gap_ = 0;
  double longest_work_ = 0;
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
