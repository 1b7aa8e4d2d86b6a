// Times the wizard's "Formularz" view on the web engine: from the transform's report
// (TransformEnded with the rendered form) to the first paint of the form in hv_XML, and the longest
// stall of the window thread from the report until the form is shown whole, and while the preview
// tab is switched back and forth afterwards. Two forms: the real PCC-3 declaration's, and the form
// of the same declaration grown to about 1 MB (its taxpayer block repeated).
//
// - cold: the first form shown in a fresh process, whose wizard window and views are open and
//   show a page already (the engine has started), as when a user opens the tab for the first time;
// - warm: the later showings in the same process.
//
// The first paint is the first frame of the view's widget that differs from the page shown before
// the report and is not blank; the bench reads each frame as it is painted (a copy of the widget),
// and that copying is left out of the stalls. A stall is how late a beat of a 10 ms timer on the
// window thread came, in wall time, and as far as the thread's own work made it late (its
// processor time between two beats beyond one interval, which other programs on the machine
// cannot stretch). Not a test: run it by hand, from a build without
// sanitizers, with no display or QT_QPA_PLATFORM set (it runs offscreen by default).
//
//   form_view_bench [--repetitions N] [--warm N]

#include <unistd.h>

#include <QApplication>
#include <QChildEvent>
#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTabBar>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "module/UDorvane_FormDialog.h"
#include "module/UDorvane_HtmlView.h"
#include "module/UXMLData.h"
#include "module/tests/HtmlViewTestSupport.h"
#include "platform/NetworkState.h"
#include "platform/testing/FixedNetworkState.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/testing/QueueDispatcher.h"
#include "rendering/tests/RenderTestSupport.h"
#include "rendering/uXmlXsltTransform.h"


namespace {

namespace fs = std::filesystem;
using htmlviewtest::Heartbeat;
using htmlviewtest::RunEventsUntil;
using htmlviewtest::ShowsNewPage;

constexpr int kWaitMs = 120000;
constexpr char kBeforePage[] =
    "<html><body><p>Proszę czekać, trwa tworzenie formularza.</p></body></html>";

using testsupport::ReadFile;
using testsupport::WriteFile;

double NowMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer c;
    c.start();
    return c;
  }();
  return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// ---------------------------------------------------------------------------------------------
// The child: one wizard window, the form reported to it several times

// Watches the paints of the engine's widget inside a view (a new one comes with each renderer of a
// page) and notes the first frame that differs from a reference and is not blank.
class PaintWatch final : public QObject {
 public:
  PaintWatch(THtmlView* view, Heartbeat& beat) : view_(view), beat_(beat) {
    view_->installEventFilter(this);
    for (QWidget* w : view_->findChildren<QWidget*>()) w->installEventFilter(this);
  }

  // The view's widget as it shows now, then the frames after it are watched.
  void Arm() {
    reference_ = CurrentFrame();
    painted_at_ = -1;
    armed_ = true;
  }
  double PaintedAt() const { return painted_at_; }
  double GrabWallMs() const { return grab_wall_ms_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == view_ && event->type() == QEvent::ChildAdded) {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) child->installEventFilter(this);
    } else if (armed_ && event->type() == QEvent::Paint && watched->inherits("QQuickWidget")) {
      // The frame is copied once the paint is over; of several paints before that, the last one
      // counts, so that the time noted is never earlier than the frame's.
      last_paint_at_ = NowMs();
      if (!copy_pending_) {
        copy_pending_ = true;
        QMetaObject::invokeMethod(
            this, [this, widget = QPointer<QWidget>(static_cast<QWidget*>(watched))] { CopyFrame(widget); },
            Qt::QueuedConnection);
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void CopyFrame(QPointer<QWidget> widget) {
    copy_pending_ = false;
    if (!armed_ || widget == nullptr) return;
    const double start = NowMs();
    const double cpu = Heartbeat::ThreadCpuMs();
    const QImage frame = widget->grab().toImage();
    const double spent = NowMs() - start;
    grab_wall_ms_ = std::max(grab_wall_ms_, spent);
    beat_.Discount(spent, Heartbeat::ThreadCpuMs() - cpu);
    if (frame != reference_ && !Blank(frame)) {
      painted_at_ = last_paint_at_;
      armed_ = false;
    }
  }

  QImage CurrentFrame() const {
    for (QWidget* w : view_->findChildren<QWidget*>()) {
      if (w->inherits("QQuickWidget") && w->isVisible()) return w->grab().toImage();
    }
    return {};
  }

  static bool Blank(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); y += 2) {
      const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
      for (int x = 0; x < rgb.width(); x += 2) {
        if (qGray(line[x]) < 200) return false;
      }
    }
    return true;
  }

  THtmlView* view_;
  Heartbeat& beat_;
  QImage reference_;
  bool armed_ = false;
  bool copy_pending_ = false;
  double last_paint_at_ = -1;
  double painted_at_ = -1;
  double grab_wall_ms_ = 0;
};

// A step that did not come within its time, told to the parent on the child's output.
int Failed(const char* step) {
  std::printf("failed: %s did not happen within %d s\n", step, kWaitMs / 1000);
  return 1;
}

// Shows the form `count` times and prints one line for each: milliseconds from the report to the
// first paint, the longest stall until the form was shown whole (wall, processor), the longest
// stall while the tab was switched to "HTML" and back twice (wall, processor), the longer of the
// two waits for the XML page, and the longest copy of a frame the bench made.
int ChildMain(const fs::path& html_file, const fs::path& xml_file, const std::string& text, int count) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The window's own rendering of the declaration ends at once, without the network; the report
  // the bench makes stands for it.
  const platform::testing::ScopedNetworkState offline(false);
  int argc = 1;
  char name[] = "form_view_bench";
  char* argv[] = {name, nullptr};
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  const std::string html = ReadFile(html_file);

  platform::qt::QtDispatcher dispatcher;
  TXMLDataList list;
  auto data = std::make_shared<TXMLData>();
  data->FRefIdTemp = "?bench";
  data->FTitle = "PCC-3";
  data->FXML = ReadFile(xml_file);
  data->FWhenSending = true;
  list.Add(std::move(data));
  TDorvane_FormDialog dialog(dispatcher);
  dialog.Form().SetXMLDataList(&list);
  dialog.resize(1000, 750);
  dialog.show();
  auto* view = dialog.findChild<THtmlView*>("hv_XML");
  auto* tabs = dialog.findChild<QTabBar*>("TabControl1");
  if (view == nullptr || tabs == nullptr) return Failed("the window");
  if (!ShowsNewPage(view, "Dane XML przed podpisaniem:", kWaitMs)) return Failed("the XML page");
  tabs->setCurrentIndex(tabFormularz);
  if (!RunEventsUntil([&] { return !dialog.Form().LastHTML().empty(); }, kWaitMs)) return Failed("the window's own rendering");
  const QString form_text = QString::fromStdString(text);

  Heartbeat beat;
  PaintWatch paints(view, beat);
  for (int i = 0; i < count; ++i) {
    dialog.LoadFromString(TControl::hv_XML, kBeforePage);
    if (!ShowsNewPage(view, "Proszę czekać", kWaitMs)) return Failed("the page before the report");
    RunEventsUntil([] { return false; }, 300);
    paints.Arm();
    beat.Restart();
    const double reported = NowMs();
    dialog.Form().TransformEnded(nullptr, html, "", 0);
    if (!RunEventsUntil([&] { return paints.PaintedAt() >= 0; }, kWaitMs)) return Failed("the first paint");
    const double first_paint = paints.PaintedAt() - reported;
    if (!ShowsNewPage(view, form_text, kWaitMs, false)) return Failed("the form");
    RunEventsUntil([] { return false; }, 500);
    const double shown_gap = beat.LongestGapMs();
    const double shown_work = beat.LongestOwnMissMs();
    beat.Restart();
    double xml_page_ms = 0;
    for (int k = 0; k < 2; ++k) {
      const double switched = NowMs();
      tabs->setCurrentIndex(tabHTML);
      if (!ShowsNewPage(view, "Dane XML przed podpisaniem:", kWaitMs)) return Failed("the XML page again");
      xml_page_ms = std::max(xml_page_ms, NowMs() - switched);
      tabs->setCurrentIndex(tabFormularz);
      if (!ShowsNewPage(view, form_text, kWaitMs, false)) return Failed("the form again");
    }
    RunEventsUntil([] { return false; }, 500);
    std::printf("%.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", first_paint, shown_gap, shown_work, beat.LongestGapMs(),
                beat.LongestOwnMissMs(), xml_page_ms, paints.GrabWallMs());
    std::fflush(stdout);
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The parent: the forms rendered once, then one child process after another

// The form of a declaration as the transform reports it.
std::string Render(const std::string& xml) {
  platform::testing::QueueDispatcher dispatcher;
  TXMLToHTML component(dispatcher);
  std::string html;
  bool reported = false;
  component.SetOnEndTransform([&](const void*, const std::string& result, const std::string& errors, int count) {
    html = count == 0 ? result : "";
    if (count != 0) std::fprintf(stderr, "the transform failed: %s\n", errors.substr(0, 400).c_str());
    reported = true;
  });
  component.SetXML(xml);
  component.RunTransform();
  dispatcher.runUntil([&] { return reported; }, std::chrono::minutes(5));
  return html;
}

struct Figures {
  std::vector<double> paint, shown_gap, shown_work, switch_gap, switch_work, xml_page, grab;
  void Add(const std::vector<double>& line) {
    paint.push_back(line[0]);
    shown_gap.push_back(line[1]);
    shown_work.push_back(line[2]);
    switch_gap.push_back(line[3]);
    switch_work.push_back(line[4]);
    xml_page.push_back(line[5]);
    grab.push_back(line[6]);
  }
};

void PrintRow(const char* what, const std::vector<double>& v) {
  const benchsupport::Stats s = benchsupport::Summary(v);
  std::printf("    %-48s %8.0f %8.0f %8.0f\n", what, s.min, s.median, s.max);
}

void Print(const std::string& title, const char* kind, const Figures& f) {
  std::printf("  %-52s %8s %8s %8s\n", (title + ", " + kind + " (" + std::to_string(f.paint.size()) + " showings)").c_str(),
              "min", "median", "max");
  PrintRow("report to first paint, ms", f.paint);
  PrintRow("longest stall until shown whole, ms", f.shown_gap);
  PrintRow("  of it the window thread's own work, ms", f.shown_work);
  PrintRow("longest stall, tab switched twice, ms", f.switch_gap);
  PrintRow("  of it the window thread's own work, ms", f.switch_work);
  PrintRow("(tab \"HTML\" to its XML page shown whole, ms)", f.xml_page);
  PrintRow("(the bench's longest copy of one frame, ms)", f.grab);
}

int ParentMain(int repetitions, int warm) {
  rendertest::RenderEnvironment env;
  rendertest::FormServer server;
  testsupport::TempDir work;
  const std::string pcc3 = server.Declaration("pcc3-6_case.xml");
  struct Form {
    std::string title, xml, text;
  };
  const Form forms[] = {
      {"PCC-3", pcc3, "Umowa zamiany"},
      {"1 MB declaration", htmlviewtest::LargeDeclaration(pcc3), "PCC-3"},
  };
  std::printf("form_view: the PCC-3 form and a 1 MB declaration's form in hv_XML (goals: first paint within\n"
              "1000 ms of the report, no stall of the window thread above 100 ms)\n");
  for (const Form& form : forms) {
    const std::string html = Render(form.xml);
    if (html.empty()) return 1;
    const fs::path html_file = work / "form.html";
    const fs::path xml_file = work / "declaration.xml";
    WriteFile(html_file, html);
    WriteFile(xml_file, form.xml);
    Figures cold, hot;
    for (int r = 0; r < repetitions; ++r) {
      const fs::path out = work / "child.txt";
      const bool ok = benchsupport::Spawn({"/proc/self/exe", "--child", html_file, xml_file, form.text, std::to_string(1 + warm)}, {}, out).ok;
      const std::string output = ReadFile(out);
      if (!ok) {
        std::fprintf(stderr, "%s: a child run failed:\n%s\n", form.title.c_str(), output.c_str());
        return 1;
      }
      std::istringstream lines(output);
      std::string line;
      for (int i = 0; std::getline(lines, line); ++i) {
        std::istringstream values(line);
        std::vector<double> v(7);
        for (double& x : v) values >> x;
        (i == 0 ? cold : hot).Add(v);
      }
    }
    std::printf("\n%s: declaration %zu bytes, form %zu bytes\n", form.title.c_str(), form.xml.size(), html.size());
    Print(form.title, "cold", cold);
    Print(form.title, "warm", hot);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 5 && args[0] == "--child") return ChildMain(args[1], args[2], args[3], std::stoi(args[4]));
  int repetitions = 5;
  int warm = 5;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--repetitions") repetitions = std::max(1, std::stoi(args[i + 1]));
    if (args[i] == "--warm") warm = std::max(0, std::stoi(args[i + 1]));
  }
  return ParentMain(repetitions, warm);
}
