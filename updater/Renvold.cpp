// Renvold: writes the current sending module beside the installed Zefy host programs.
#include <QApplication>
#include <cstdio>
#include <filesystem>

#include "platform/UserInterface.h"
#include "platform/qt/QtSession.h"
#include "platform/qt/QtUserInterface.h"
#include "updater/uRenvold_Window.h"

int main(int argc, char** argv) {
  // Qt ends the process when its platform cannot start; choose one that can, or say why not.
  // The probe holds its display connection until the application has made its own.
  const platform::qt::DisplayProbe probe = platform::qt::SystemDisplayProbe();
  const auto platform = platform::qt::ChooseQtPlatform(probe);
  if (!platform) {
    std::fprintf(stderr, "Renvold: no display is available\n");
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(*platform));
  QApplication app(argc, argv);
  platform::SetUserInterface(std::make_shared<platform::qt::QtUserInterface>());
  // The program's title, which captions its boxes, is the name of its file without extension.
  const std::string title = std::filesystem::path(argc > 0 ? argv[0] : "Renvold").stem().string();
  RenvoldWindow window(title);
  window.show();
  const int rc = QApplication::exec();
  platform::SetUserInterface(nullptr);
  return rc;
}
