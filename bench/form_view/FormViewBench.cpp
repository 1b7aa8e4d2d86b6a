// Times the wizard's view hv_XML on the web engine, in two parts, for two declarations: the real
// PCC-3 declaration, and the same declaration grown to about 1 MB (its taxpayer block repeated).
//
// - The form ("Formularz"): from the transform's report (TransformEnded with the rendered form) to
//   the first paint of the form and to the form shown whole, and the longest stall of the window
//   thread meanwhile.
// - The XML page (tab "HTML"): from the switch to the tab until the page is shown whole, against
//   an anchor: a plain view of the same engine, of the same size and with the same fonts, loading
//   the very bytes hv_XML was served (PageFor) from a file. The two are timed alike and in turns
//   (the order swapped every round), each time after the same small page; the ratio is taken pair
//   by pair. The XML page's time includes putting the page together (on a worker), which is also
//   printed on its own, up to the engine's request of the page.
//
// Shown whole: the first frame, painted once the view's load has finished, that differs from the
// page shown before and is not blank; a frame already on screen when the load finishes counts
// from then. The bench copies the view as it shows (its children in front of the engine's widget
// included) after each paint, and leaves that copying out of the stalls. A stall is how late a
// beat of a 10 ms timer on the window thread came, in wall time, and as far as the thread's own
// work made it late (its processor time between two beats beyond one interval, which other
// programs on the machine cannot stretch).
//
// - cold: the first showing in a fresh process, whose wizard window and views are open and show a
//   page already (the engine has started), as when a user opens the tab for the first time;
// - warm: the later showings in the same process.
//
// Not a test: run it by hand, from a build without sanitizers, with no display or QT_QPA_PLATFORM
// set (it runs offscreen by default). Other programs on the machine stretch both sides of a pair
// alike only roughly: read the ratio's spread, not only its median.
//
//   form_view_bench [--repetitions N] [--warm N]

#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QSignalBlocker>
#include <QTabBar>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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
using htmlviewtest::NowMs;
using htmlviewtest::RunEventsUntil;
using htmlviewtest::ShowsNewPage;

constexpr int kWaitMs = 120000;
// The XML page is shown whole within this many times the anchor's time.
constexpr double kRatioGoal = 1.5;
constexpr char kBeforePage[] =
    "<html><body><p>Proszę czekać, trwa tworzenie formularza.</p></body></html>";

using testsupport::ReadFile;
using testsupport::WriteFile;

// ---------------------------------------------------------------------------------------------
// The child: one wizard window and the anchor's view, the pages shown several times

// Watches what a view shows: notes the first frame that differs from a reference and is not
// blank, and the first such frame once the view's load has finished (a frame already on screen
// when the load finishes counts from then).
class FrameWatch final : public QObject {
 public:
  FrameWatch(QWebEngineView* view, Heartbeat& beat)
      : beat_(beat), copies_(view, [this](const QImage& frame, double at, double wall, double cpu) {
          Frame(frame, at, wall, cpu);
        }) {
    connect(view, &QWebEngineView::loadFinished, this, [this](bool) {
      if (!armed_ || loaded_at_ >= 0) return;
      loaded_at_ = NowMs();
      copies_.CopyAt(loaded_at_);
    });
  }

  // The view as it shows now; the frames and the load after it are watched.
  void Arm() {
    reference_ = copies_.CopyNow();
    painted_at_ = -1;
    loaded_at_ = -1;
    whole_at_ = -1;
    armed_ = true;
    copies_.Start();
  }
  double PaintedAt() const { return painted_at_; }
  double LoadedAt() const { return loaded_at_; }
  double WholeAt() const { return whole_at_; }
  double GrabWallMs() const { return grab_wall_ms_; }

 private:
  void Frame(const QImage& frame, double at, double wall, double cpu) {
    grab_wall_ms_ = std::max(grab_wall_ms_, wall);
    beat_.Discount(wall, cpu);
    if (!armed_ || frame == reference_ || Blank(frame)) return;
    if (painted_at_ < 0) painted_at_ = at;
    if (loaded_at_ >= 0 && at >= loaded_at_) {
      whole_at_ = at;
      armed_ = false;
      copies_.Stop();
    }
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

  Heartbeat& beat_;
  htmlviewtest::FrameCopies copies_;
  QImage reference_;
  bool armed_ = false;
  double painted_at_ = -1;
  double loaded_at_ = -1;
  double whole_at_ = -1;
  double grab_wall_ms_ = 0;
};

// A step that did not come within its time, told to the parent on the child's output.
int Failed(const char* step) {
  std::printf("failed: %s did not happen within %d s\n", step, kWaitMs / 1000);
  return 1;
}

// The anchor: a plain view of the engine in a window of its own, of hv_XML's size, with hv_XML's
// fonts and sizes, which loads files.
struct Anchor {
  explicit Anchor(THtmlView* like) : view(&profile, &window) {
    using S = QWebEngineSettings;
    QWebEngineSettings* s = view.settings();
    s->setAttribute(S::JavascriptEnabled, false);
    s->setAttribute(S::AutoLoadImages, false);
    s->setFontFamily(S::StandardFont, like->settings()->fontFamily(S::StandardFont));
    s->setFontFamily(S::FixedFont, like->settings()->fontFamily(S::FixedFont));
    s->setFontSize(S::DefaultFontSize, like->settings()->fontSize(S::DefaultFontSize));
    s->setFontSize(S::DefaultFixedFontSize, like->settings()->fontSize(S::DefaultFixedFontSize));
    view.page()->setBackgroundColor(Qt::white);
    view.setZoomFactor(like->zoomFactor());
    window.setGeometry(like->window()->geometry().translated(like->window()->width() + 20, 0));
    view.setGeometry(QRect(like->mapTo(like->window(), QPoint(0, 0)), like->size()));
    window.show();
  }
  QWebEngineProfile profile;  // off the record
  QWidget window;
  QWebEngineView view;
};

// One showing of a page in a view, from the request to the page shown whole.
struct Showing {
  double first = -1;      // ms from the request to the first paint of the page
  double whole = -1;      // ms from the request
  double loaded = -1;     // ms from the request to the end of the view's load
  double requested = -1;  // ms from the request to the engine's request of the page (hv_XML only)
  double gap = 0;         // the window thread's longest stall meanwhile, wall
  double work = 0;        // of it the thread's own work
};

// Shows the small page first, then the page through request(), and times it.
template <class Before, class Request>
bool Show(FrameWatch& frames, Heartbeat& beat, Before before, Request request, Showing& out,
          const double* requested_at = nullptr) {
  before();
  RunEventsUntil([] { return false; }, 500);
  frames.Arm();
  beat.Restart();
  const double start = NowMs();
  request();
  if (!RunEventsUntil([&] { return frames.WholeAt() >= 0; }, kWaitMs)) return false;
  RunEventsUntil([] { return false; }, 200);
  out.first = frames.PaintedAt() - start;
  out.whole = frames.WholeAt() - start;
  out.loaded = frames.LoadedAt() - start;
  if (requested_at != nullptr) out.requested = *requested_at - start;
  out.gap = beat.LongestGapMs();
  out.work = beat.LongestOwnMissMs();
  return true;
}

// Shows the form and the XML page `count` times and prints, after a line with the size of the XML
// page, one line for each showing with the figures in the order of Column (milliseconds): the
// form's, the XML page's, the anchor's, and the longest copy of a frame the bench made.
int ChildMain(const fs::path& html_file, const fs::path& xml_file, const std::string& text, const fs::path& work,
              int count) {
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
  // The bytes the view was served for the XML page, for the anchor.
  const fs::path page_file = work / "xml-page.html";
  const std::shared_ptr<const std::string> page = view->PageFor(view->PageUrl());
  WriteFile(page_file, *page);
  std::printf("%zu\n", page->size());
  const QUrl page_url = QUrl::fromLocalFile(QString::fromStdString(page_file.string()));
  double engine_asked = -1;
  view->SetRequestObserver([&](const QUrl&, bool allowed) {
    if (allowed) engine_asked = NowMs();
  });
  tabs->setCurrentIndex(tabFormularz);
  if (!RunEventsUntil([&] { return !dialog.Form().LastHTML().empty(); }, kWaitMs)) {
    return Failed("the window's own rendering");
  }
  const QString form_text = QString::fromStdString(text);

  // The anchor's page before is a file too, so that its pages keep one renderer (a move between
  // a data: address and a file would start another).
  const fs::path before_file = work / "before.html";
  WriteFile(before_file, kBeforePage);
  const QUrl before_url = QUrl::fromLocalFile(QString::fromStdString(before_file.string()));
  Anchor anchor(view);
  anchor.view.setUrl(before_url);
  Heartbeat beat;
  FrameWatch frames(view, beat);
  FrameWatch anchor_frames(&anchor.view, beat);
  for (int i = 0; i < count; ++i) {
    // The form.
    tabs->setCurrentIndex(tabFormularz);
    dialog.LoadFromString(TControl::hv_XML, kBeforePage);
    if (!ShowsNewPage(view, "Proszę czekać", kWaitMs)) return Failed("the page before the report");
    Showing form;
    if (!Show(frames, beat, [] {}, [&] { dialog.Form().TransformEnded(nullptr, html, "", 0); }, form)) {
      return Failed("the form");
    }
    if (!ShowsNewPage(view, form_text, kWaitMs, false)) return Failed("the form's text");
    // The XML page and the anchor, in turns.
    Showing xml, file;
    const auto xml_page = [&] {
      return Show(
          frames, beat,
          [&] {
            // Back to the form's tab without showing the form, which has just been timed.
            {
              const QSignalBlocker quiet(tabs);
              tabs->setCurrentIndex(tabFormularz);
            }
            dialog.LoadFromString(TControl::hv_XML, kBeforePage);
            ShowsNewPage(view, "Proszę czekać", kWaitMs);
          },
          [&] { tabs->setCurrentIndex(tabHTML); }, xml, &engine_asked);
    };
    const auto from_file = [&] {
      return Show(
          anchor_frames, beat,
          [&] {
            bool loaded = false;
            const auto done =
                QObject::connect(&anchor.view, &QWebEngineView::loadFinished, [&](bool) { loaded = true; });
            anchor.view.setUrl(before_url);
            RunEventsUntil([&] { return loaded; }, kWaitMs);
            QObject::disconnect(done);
          },
          [&] { anchor.view.setUrl(page_url); }, file);
    };
    if (i % 2 == 0 ? !(xml_page() && from_file()) : !(from_file() && xml_page())) return Failed("a page shown whole");
    for (const double figure : {form.first, form.whole, form.gap, form.work, xml.whole, xml.loaded, xml.requested,
                                xml.gap, xml.work, file.whole, file.loaded, file.gap, file.work,
                                std::max(frames.GrabWallMs(), anchor_frames.GrabWallMs())}) {
      std::printf("%.1f ", figure);
    }
    std::printf("\n");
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

// The figures of a child's line, in order.
enum Column : int {
  kFormFirst, kFormWhole, kFormGap, kFormWork,
  kXmlWhole, kXmlLoaded, kXmlAsked, kXmlGap, kXmlWork,
  kFileWhole, kFileLoaded, kFileGap, kFileWork,
  kGrab, kColumns
};

// The rows printed for each kind of showing, in order (the ratio between the XML page's and the
// anchor's rows).
struct Row {
  Column column;
  const char* label;
};
constexpr Row kRows[] = {
    {kFormFirst, "form: report to first paint, ms"},
    {kFormWhole, "form: report to shown whole, ms"},
    {kFormGap, "form: longest stall meanwhile, ms"},
    {kFormWork, "  of it the window thread's own work, ms"},
    {kXmlWhole, "XML page: tab \"HTML\" to shown whole, ms"},
    {kXmlAsked, "  to the engine's request of the page (put together), ms"},
    {kXmlLoaded, "  to the end of its load, ms"},
    {kXmlGap, "XML page: longest stall meanwhile, ms"},
    {kXmlWork, "  of it the window thread's own work, ms"},
    {kFileWhole, "anchor, the same bytes from a file: shown whole, ms"},
    {kFileLoaded, "  to the end of its load, ms"},
    {kFileGap, "anchor: longest stall meanwhile, ms"},
    {kFileWork, "  of it the window thread's own work, ms"},
};

// The figures of one kind of showing (cold or warm), one entry per showing.
struct Figures {
  std::vector<double> columns[kColumns];
  std::vector<double> ratio;
  void Add(const std::vector<double>& v) {
    for (int i = 0; i < kColumns; ++i) columns[i].push_back(v[i]);
    ratio.push_back(v[kFileWhole] > 0 ? v[kXmlWhole] / v[kFileWhole] : 0);
  }
};

void PrintRow(const char* what, const std::vector<double>& v, const char* format = "%9.0f") {
  const benchsupport::Stats s = benchsupport::Summary(v);
  std::printf("    %-56s", what);
  for (double x : {s.min, s.median, s.max}) std::printf(format, x);
  std::printf("\n");
}

void Print(const std::string& title, const char* kind, const Figures& f) {
  const std::string heading = title + ", " + kind + " (" + std::to_string(f.ratio.size()) + " showings)";
  std::printf("  %-58s %8s %8s %8s\n", heading.c_str(), "min", "median", "max");
  for (const Row& row : kRows) PrintRow(row.label, f.columns[row.column]);
  PrintRow("XML page against the anchor, pair by pair (ratio)", f.ratio, "%9.2f");
  const auto over = std::count_if(f.ratio.begin(), f.ratio.end(), [](double r) { return r > kRatioGoal; });
  std::printf("      pairs above %.1f times: %td of %zu\n", kRatioGoal, over, f.ratio.size());
  PrintRow("(the bench's longest copy of one frame, ms)", f.columns[kGrab]);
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
  std::printf("form_view: the PCC-3 declaration and a 1 MB declaration in hv_XML, their forms and their XML\n"
              "pages, the XML page against the same engine loading the same bytes from a file (goals: the\n"
              "form's first paint within 1000 ms of the report, the XML page shown whole within 1.5 times the\n"
              "anchor's time, no stall of the window thread above 100 ms)\n");
  for (const Form& form : forms) {
    const std::string html = Render(form.xml);
    if (html.empty()) return 1;
    const fs::path html_file = work / "form.html";
    const fs::path xml_file = work / "declaration.xml";
    WriteFile(html_file, html);
    WriteFile(xml_file, form.xml);
    Figures cold, hot;
    std::string page_bytes;
    for (int r = 0; r < repetitions; ++r) {
      const fs::path out = work / "child.txt";
      const bool ok = benchsupport::Spawn({"/proc/self/exe", "--child", html_file, xml_file, form.text, work.path(),
                                           std::to_string(1 + warm)},
                                          {}, out)
                          .ok;
      const std::string output = ReadFile(out);
      if (!ok) {
        std::fprintf(stderr, "%s: a child run failed:\n%s\n", form.title.c_str(), output.c_str());
        return 1;
      }
      std::istringstream lines(output);
      std::string line;
      std::getline(lines, page_bytes);
      for (int i = 0; std::getline(lines, line); ++i) {
        std::istringstream values(line);
        std::vector<double> v(kColumns);
        for (double& x : v) values >> x;
        (i == 0 ? cold : hot).Add(v);
      }
    }
    std::printf("\n%s: declaration %zu bytes, form %zu bytes, XML page %s bytes\n", form.title.c_str(),
                form.xml.size(), html.size(), page_bytes.c_str());
    Print(form.title, "cold", cold);
    Print(form.title, "warm", hot);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 6 && args[0] == "--child") {
    return ChildMain(args[1], args[2], args[3], args[4], std::stoi(args[5]));
  }
  int repetitions = 5;
  int warm = 5;
  for (size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--repetitions") repetitions = std::max(1, std::stoi(args[i + 1]));
    if (args[i] == "--warm") warm = std::max(0, std::stoi(args[i + 1]));
  }
  return ParentMain(repetitions, warm);
}
