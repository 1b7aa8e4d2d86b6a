#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/QueueDispatcher.h"
#include "rendering/uXmlXsltTransform.h"

// Recording the reports of a rendering component.
namespace rendertest {

struct Report {
  const void* sender = nullptr;
  std::string html;
  std::string errors;
  int count = 0;
};

class ReportLog {
 public:
  TEndTransformEvent Handler() {
    return [this](const void* sender, const std::string& html, const std::string& errors, int count) {
      reports.push_back({sender, html, errors, count});
    };
  }
  std::vector<Report> reports;
};

// Polls until done() holds or the time is up; for threads that end without posting anything.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Writes the declaration and renders it the way the wizard does, waiting for the report.
inline bool RenderAndWait(TXMLToHTML& component, platform::testing::QueueDispatcher& dispatcher, ReportLog& log,
                          const std::string& xml) {
  const size_t before = log.reports.size();
  component.Cancel();
  component.SetXML(xml);
  component.RunTransform();
  return dispatcher.runUntil([&] { return log.reports.size() > before; }, std::chrono::seconds(30));
}

}  // namespace rendertest
