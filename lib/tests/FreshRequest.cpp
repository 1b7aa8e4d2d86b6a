// dorvane-fresh-request URL: one GET of URL through a new HTTPS client of the module, built from
// empty connection settings, in a process of its own that has made no request before. It reads
// the certificate stores as the environment names them, like any process, and prints
//   accepted=1|0
//   warning=TEXT   (the server-certificate warning box it showed; empty when none)
#include <iostream>
#include <sstream>

#include "lib/TMainElHTTPSClient.h"
#include "platform/testing/ScriptedUserInterface.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: dorvane-fresh-request URL\n";
    return 2;
  }
  platform::testing::ScopedScriptedUserInterface ui;
  bool accepted = false;
  try {
    std::ostringstream body;
    accepted = vesklib::CreateHTTPClientFromSettings("", true)->Get(argv[1], body) == 200;
  } catch (const vesklib::EHTTPClientError&) {
  }
  const auto boxes = ui->Boxes();
  std::cout << "accepted=" << (accepted ? 1 : 0) << "\nwarning=" << (boxes.empty() ? "" : boxes.back().text) << '\n';
  return 0;
}
