// qt-host: a host program that is a Qt program itself. It makes its own application and shows a
// window of its own before it loads Dorvane.dll, and links no part of the web engine: the engine
// comes into the process with the module, after the application was made.
//
//   qt-host KIND MODULE FILE [PROGRAM [ARG...]]
//
// KIND: widgets (a QApplication) or gui (a QGuiApplication). The host loads the test tooling's
// autopilot library (dorvane-autopilot, beside the host) and the module, adds FILE's declaration,
// opens the wizard with ShowWizardNew, driven by the script of the environment variable
// DORVANE_AUTOPILOT, and then, when PROGRAM is given, starts it the way a Qt program does
// (QProcess::startDetached) and leaves it running. Last it types "ok" into its own window through
// its event loop and ends that loop. One key=value line each: add, wizard, started and
// started.pid, own.keys (the keys its window took) and own.painted; exit status 0 when its window
// took both keys.
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "module/Dorvane.h"

namespace {

// The host's own window: a line edit, or in a QGuiApplication a window that counts its keys.
class OwnWindow {
 public:
  virtual ~OwnWindow() = default;
  virtual QObject* Target() = 0;
  virtual int Keys() const = 0;
  virtual bool Painted() = 0;
};

class OwnEdit final : public OwnWindow {
 public:
  OwnEdit() { edit_.show(); }
  QObject* Target() override { return &edit_; }
  int Keys() const override { return static_cast<int>(edit_.text().size()); }
  bool Painted() override { return !edit_.grab().isNull(); }

 private:
  QLineEdit edit_;
};

class KeyCountingWindow final : public QRasterWindow {
 public:
  int keys = 0;
  int paints = 0;

 protected:
  void keyPressEvent(QKeyEvent*) override { ++keys; }
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(QRect(QPoint(), size()), Qt::white);
    ++paints;
  }
};

class OwnRasterWindow final : public OwnWindow {
 public:
  OwnRasterWindow() {
    window_.resize(200, 100);
    window_.show();
  }
  QObject* Target() override { return &window_; }
  int Keys() const override { return window_.keys; }
  bool Painted() override {
    window_.update();
    QCoreApplication::processEvents();
    return window_.paints > 0;
  }

 private:
  KeyCountingWindow window_;
};

std::string FolderOfThisProgram() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  const std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  return exe.substr(0, exe.rfind('/') + 1);
}

template <class F>
F Bind(void* library, const char* name) {
  auto* fn = reinterpret_cast<F>(dlsym(library, name));
  if (fn == nullptr) std::printf("error=%s is not exported\n", name);
  return fn;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[1], "widgets") != 0 && std::strcmp(argv[1], "gui") != 0)) {
    std::fprintf(stderr, "usage: qt-host widgets|gui MODULE FILE [PROGRAM [ARG...]]\n");
    return 2;
  }
  const bool widgets = std::strcmp(argv[1], "widgets") == 0;
  std::unique_ptr<QGuiApplication> app(widgets ? new QApplication(argc, argv) : new QGuiApplication(argc, argv));
  std::unique_ptr<OwnWindow> own;
  if (widgets) {
    own = std::make_unique<OwnEdit>();
  } else {
    own = std::make_unique<OwnRasterWindow>();
  }

  void* pilot = dlopen((FolderOfThisProgram() + "libdorvane-autopilot.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  void* module = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
  if (pilot == nullptr || module == nullptr) {
    std::printf("error=cannot load: %s\n", dlerror());
    return 1;
  }
  const auto arm = Bind<void (*)(const char*)>(pilot, "DorvaneAutopilotArm");
  const auto disarm = Bind<void (*)()>(pilot, "DorvaneAutopilotDisarm");
  const auto add = Bind<decltype(&AddXML)>(module, "AddXML");
  const auto wizard = Bind<decltype(&ShowWizardNew)>(module, "ShowWizardNew");
  if (arm == nullptr || disarm == nullptr || add == nullptr || wizard == nullptr) return 1;

  std::ifstream in(argv[3], std::ios::binary);
  std::stringstream xml;
  xml << in.rdbuf();
  const char* id = nullptr;
  std::printf("add=%d\n", add(xml.str().c_str(), "Deklaracja z hosta", &id));
  arm(std::getenv("DORVANE_AUTOPILOT"));
  std::printf("wizard=%d\n", wizard(0, 0, 1, 7, nullptr));
  std::fflush(stdout);
  disarm();

  if (argc > 4) {
    QStringList args;
    for (int i = 5; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    qint64 pid = 0;
    std::printf("started=%d\n", QProcess::startDetached(QString::fromLocal8Bit(argv[4]), args, QString(), &pid) ? 1 : 0);
    std::printf("started.pid=%lld\n", static_cast<long long>(pid));
  }

  // The window takes keys through the host's own loop, which then ends.
  QTimer::singleShot(0, [&] {
    for (const auto& [key, text] : {std::pair{Qt::Key_O, "o"}, std::pair{Qt::Key_K, "k"}}) {
      QCoreApplication::postEvent(own->Target(), new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    }
    QTimer::singleShot(200, [&] { QCoreApplication::quit(); });
  });
  QCoreApplication::exec();
  std::printf("own.keys=%d\n", own->Keys());
  std::printf("own.painted=%d\n", own->Painted() ? 1 : 0);
  const bool ok = own->Keys() == 2;
  own.reset();
  dlclose(module);
  return ok ? 0 : 1;
}
