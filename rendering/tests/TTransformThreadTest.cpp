#include <gtest/gtest.h>

#include <filesystem>

#include "rendering/tests/RenderTestHelpers.h"
#include "rendering/tests/RenderTestSupport.h"
#include "rendering/uXmlXsltTransform.h"

namespace {

using namespace std::chrono_literals;
using rendertest::kPccNamespacePath;

const std::string kCancelLine = "Anulowano generowanie podglądu dokumentu.<br>";

class TransformThreadTest : public ::testing::Test {
 protected:
  std::string StylesheetPath() const { return kPccNamespacePath + "styl.xsl"; }
  void DelayStylesheet(std::chrono::milliseconds delay) {
    server_.SetAnswer(StylesheetPath(), {200, server_.Rewritten("crd/crd.gov.pl" + StylesheetPath()), delay});
  }

  rendertest::RenderEnvironment env_;
  rendertest::FormServer server_;
  platform::testing::QueueDispatcher dispatcher_;
  rendertest::ReportLog log_;
};

TEST_F(TransformThreadTest, TwoQuickPreviewsReportOnlyTheSecond) {
  DelayStylesheet(300ms);
  {
    TXMLToHTML component(dispatcher_);
    component.SetOnEndTransform(log_.Handler());
    component.SetXML(server_.Declaration("pcc3-6_case.xml"));
    component.RunTransform();
    ASSERT_TRUE(rendertest::WaitFor([&] { return server_.RequestsFor(StylesheetPath()) == 1; }));
    // The first thread is still downloading; the second one does not wait for it.
    component.SetXML(server_.Declaration("pcc3-6_data1.xml"));
    component.RunTransform();
    ASSERT_TRUE(dispatcher_.runUntil([&] { return !log_.reports.empty(); }, 30s));
    std::this_thread::sleep_for(100ms);
    dispatcher_.processMessages();
  }
  dispatcher_.processMessages();
  ASSERT_EQ(log_.reports.size(), 1u);
  EXPECT_NE(log_.reports[0].html.find("NOWAK"), std::string::npos);
  EXPECT_EQ(log_.reports[0].html.find("KRZYSZTOF"), std::string::npos);
  EXPECT_EQ(log_.reports[0].count, 0) << log_.reports[0].errors;
}

TEST_F(TransformThreadTest, ReportAlreadyPostedIsNotDeliveredAfterANewPreview) {
  TXMLToHTML component(dispatcher_);
  component.SetOnEndTransform(log_.Handler());
  component.SetXML(server_.Declaration("pcc3-6_case.xml"));
  component.RunTransform();
  ASSERT_TRUE(rendertest::WaitFor([&] { return dispatcher_.pending() == 1; }));
  component.SetXML(server_.Declaration("pcc3-6_data1.xml"));
  component.RunTransform();
  ASSERT_TRUE(dispatcher_.runUntil([&] { return !log_.reports.empty(); }, 30s));
  ASSERT_EQ(log_.reports.size(), 1u);
  EXPECT_NE(log_.reports[0].html.find("NOWAK"), std::string::npos);
}

TEST_F(TransformThreadTest, CancelThenRunTransformReportsTheCancelLineAtOnce) {
  DelayStylesheet(200ms);
  TXMLToHTML component(dispatcher_);
  component.SetOnEndTransform(log_.Handler());
  component.SetXML(server_.Declaration("pcc3-6_case.xml"));
  component.RunTransform();
  component.Cancel();
  EXPECT_EQ(component.XML(), "");
  component.RunTransform();
  ASSERT_EQ(log_.reports.size(), 1u);  // on the caller's thread, before any message is processed
  EXPECT_EQ(log_.reports[0].sender, &component);
  EXPECT_EQ(log_.reports[0].html, kCancelLine + "\r\n");
  EXPECT_EQ(log_.reports[0].errors, kCancelLine + "\r\n");
  EXPECT_EQ(log_.reports[0].count, 1);
  EXPECT_EQ(component.ErrCount(), 0);

  // The cancelled thread abandons its download and ends without a report.
  std::this_thread::sleep_for(400ms);
  dispatcher_.processMessages();
  EXPECT_EQ(log_.reports.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(env_.CacheDir() + "PCC-3(6)_v1-0E.xsl"));
}

TEST_F(TransformThreadTest, UnusableInputIsReportedAtOnce) {
  TXMLToHTML component(dispatcher_);
  component.SetOnEndTransform(log_.Handler());
  component.RunTransform();
  component.SetXML("<nie-xml");
  component.RunTransform();
  env_.SetOnline(false);  // recognised, but its stylesheet cannot be found
  component.SetXML(server_.Declaration("pcc3-6_case.xml"));
  component.RunTransform();
  component.SetXML(server_.Declaration("pcc3-6_case.xml"));
  ClearErrors();
  component.RunTransform();
  ASSERT_EQ(log_.reports.size(), 4u);
  EXPECT_EQ(log_.reports[0].errors, "Brak danych xml do wykonania transformacji xslt.<br>\r\n");
  EXPECT_EQ(log_.reports[1].errors, "<font color=\"red\">Błąd przetwarzania danych wejściowych!</font><br>\r\n");
  EXPECT_EQ(log_.reports[2].errors, "Brak aktywanego połączenia z internetem.<br>\r\n");
  EXPECT_EQ(log_.reports[3].errors, "Nieprawidłowe dane xml do wykonania transformacji xslt.<br>\r\n");
  EXPECT_EQ(component.ErrCount(), 0);
  for (const auto& r : log_.reports) EXPECT_EQ(r.sender, &component);
}

TEST_F(TransformThreadTest, DestroyingTheComponentAbandonsTheDownloadAndReportsNothing) {
  DelayStylesheet(5000ms);
  auto component = std::make_unique<TXMLToHTML>(dispatcher_);
  component->SetOnEndTransform(log_.Handler());
  component->SetXML(server_.Declaration("pcc3-6_case.xml"));
  component->RunTransform();
  ASSERT_TRUE(rendertest::WaitFor([&] { return server_.RequestsFor(StylesheetPath()) == 1; }));
  const auto start = std::chrono::steady_clock::now();
  component.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // the download was not waited for
  dispatcher_.processMessages();
  EXPECT_TRUE(log_.reports.empty());
  EXPECT_FALSE(std::filesystem::exists(env_.CacheDir() + "PCC-3(6)_v1-0E.xsl"));
}

// A preview runs on a worker thread that stays for the next one; a preview that starts while a
// stopped one still finishes its step gets a worker of its own, and of the idle workers one stays.
TEST_F(TransformThreadTest, TransformsRunOnLongLivedWorkers) {
  TXMLToHTML component(dispatcher_);  // the engine, and the form's files in the cache
  component.SetOnEndTransform(log_.Handler());
  ASSERT_TRUE(rendertest::RenderAndWait(component, dispatcher_, log_, server_.Declaration("pcc3-6_case.xml")));
  const std::string xml = component.XML();
  server_.SetAnswer("/wolny/styl.xsl", {200, "", 0ms, true});  // trickles until the client goes
  size_t reports = log_.reports.size();
  TThreadManager manager;
  // Starts a transform and gives back its thread, which the manager keeps until the next start.
  const auto start = [&](const std::string& file, const std::string& url) {
    auto thread = std::make_unique<TTransformThread>(log_.Handler(), xml, file, url, server_.Base(), false, false,
                                                     dispatcher_);
    TTransformThread* t = thread.get();
    manager.Add(std::move(thread));
    return t;
  };
  const auto cached = [&] { return start("PCC-3(6)_v1-0E.xsl", ""); };
  const auto reported_and_ended = [&](TTransformThread* t) {
    return dispatcher_.runUntil([&] { return log_.reports.size() == reports + 1; }, 30s) &&
           rendertest::WaitFor([&] { return t->Finished(); }) && ++reports > 0;
  };

  ASSERT_TRUE(reported_and_ended(cached()));
  const std::vector<std::thread::id> first = manager.WorkerIds();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(reported_and_ended(cached()));
  EXPECT_EQ(manager.WorkerIds(), first);

  // A slow download holds the first worker: the next transform gets a worker of its own, and runs
  // once the slow one, told to stop, has let its download go. (Stopped only after the next start,
  // the slow one cannot end, and be freed by that start, before it.)
  TTransformThread* slow = start("WOLNY(1)_v1-0E.xsl", server_.Base() + "wolny/styl.xsl");
  ASSERT_TRUE(rendertest::WaitFor([&] { return server_.RequestsFor("/wolny/styl.xsl") == 1; }));
  TTransformThread* next = cached();
  EXPECT_EQ(manager.WorkerIds().size(), 2u);
  slow->Terminate();
  ASSERT_TRUE(reported_and_ended(next));
  EXPECT_EQ(log_.reports.back().count, 0) << log_.reports.back().errors;
  EXPECT_TRUE(rendertest::WaitFor([&] { return slow->Finished(); }, 2s));  // its download ends within a second

  // Both idle again: the next preview keeps the oldest and ends the other.
  ASSERT_TRUE(reported_and_ended(cached()));
  EXPECT_EQ(manager.WorkerIds(), first);
  dispatcher_.processMessages();
  EXPECT_EQ(log_.reports.size(), reports);  // the stopped one never reported
}

TEST_F(TransformThreadTest, AStylesheetCannotWriteFilesOrFolders) {
  testsupport::TempDir target;
  const std::string out = target / "sub/out.html";
  testsupport::WriteFile(env_.CacheDir() + "X(1)_v1-0E.xsl",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                         "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
                         "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
                         "<xsl:template match=\"/\"><exsl:document href=\"" + out + "\"><p>x</p></exsl:document>"
                         "<html><body>rendered</body></html></xsl:template></xsl:stylesheet>");
  TXMLToHTML component(dispatcher_);
  component.SetOnEndTransform(log_.Handler());
  component.SetXML("<Deklaracja xmlns=\"http://h/x/\"><KodFormularza kodSystemowy=\"X (1)\" wersjaSchemy=\"1-0E\">X"
                   "</KodFormularza></Deklaracja>");
  ASSERT_EQ(component.ErrCount(), 0) << component.ErrTx();
  const std::string html = component.HTML();  // the synchronous transform is held to the same rules
  EXPECT_NE(html.find("refused"), std::string::npos) << html;
  component.RunTransform();
  ASSERT_TRUE(dispatcher_.runUntil([&] { return !log_.reports.empty(); }));
  EXPECT_GT(log_.reports[0].count, 0);
  EXPECT_NE(log_.reports[0].errors.find("refused"), std::string::npos) << log_.reports[0].errors;
  EXPECT_FALSE(std::filesystem::exists(target / "sub"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.path()), {}), 0);
}

}  // namespace
