// The faces the wizard's pages are read in, on a machine where the views' standard font
// "Courier New" is installed, as on a filer's machine: this process's fontconfig gives
// "DejaVu Sans Mono" for that name, firmly enough for the engine to take it. On the signed-data
// page of a PCC-3 signed with a certificate, the texts that name "Verdana" read in a proportional
// face, the signed data stays in the fixed-pitch standard font, and everything but that data fits
// the window's width at its design size.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTest>
#include <cstdlib>

#include "EDeklaracje/TSignDataEDeklaracje.h"
#include "module/UDorvane_FormDialog.h"
#include "module/UDorvane_HtmlView.h"
#include "module/tests/HtmlViewTestSupport.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/testing/QtApplicationFixture.h"
#include "platform/testing/ScriptedUserInterface.h"
#include "rendering/tests/RenderTestSupport.h"
#include "tests/support/TestStores.h"

namespace {

using htmlviewtest::Script;
using htmlviewtest::ShowsNewPage;

class PageFacesTest : public platform::qt::testing::QtApplicationTest {
 protected:
  // Before the application, and with it the process's fontconfig, starts.
  static void SetUpTestSuite() {
    static testsupport::TempDir fonts;
    const std::string conf = fonts / "fonts.conf";
    testsupport::WriteFile(conf, R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
  <match target="pattern">
    <test name="family" qual="any"><string>Courier New</string></test>
    <edit name="family" mode="assign" binding="strong"><string>DejaVu Sans Mono</string></edit>
  </match>
</fontconfig>
)");
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    QtApplicationTest::SetUpTestSuite();
  }

  rendertest::RenderEnvironment env;
  rendertest::FormServer server;
  testsupport::TestStores stores;
  const platform::ServiceRestorer<TCertificatePicker> picker{
      CertificatePickerService(),
      [](TSignDataEDeklaracje& signer) { return testsupport::ChooseCertificate(signer, "Jan Kowalski"); }};
  TXMLDataList list;
  platform::qt::QtDispatcher dispatcher;
  platform::testing::ScopedScriptedUserInterface ui;
};

TEST_F(PageFacesTest, TheSignedDataPageReadsInAProportionalFaceAndItsTextFitsTheWindow) {
  auto data = std::make_shared<TXMLData>();
  data->FRefIdTemp = "?t0";
  data->FTitle = "PCC-3";
  data->FXML = server.Declaration("pcc3-6_case.xml");
  list.Add(std::move(data));
  TDorvane_FormDialog dialog(dispatcher);
  dialog.Form().SetXMLDataList(&list);
  dialog.Form().SetSWNParam(7);
  dialog.show();
  Settle();
  ASSERT_EQ(dialog.size(), QSize(706, 539));
  QTest::mouseClick(dialog.findChild<QPushButton*>("b_Sign"), Qt::LeftButton);
  Settle();
  ASSERT_EQ(dialog.Form().ActivePage(), TWizardPage::ts_SignedData) << (list.LastError() ? list.LastError()->GetText() : "");
  THtmlView* view = dialog.findChild<THtmlView*>("hv_SignedData");
  ASSERT_TRUE(ShowsNewPage(view, "Podpisano i zakodowano xBase64"));

  // The face of an element's text, as the engine draws it: a run of narrow letters and one of as
  // many wide letters, put into the element in its own font, are equally wide in a fixed-pitch face.
  const QString measure = QStringLiteral(R"((function () {
    const width = (element, text) => {
      const span = document.createElement('span');
      span.textContent = text;
      element.appendChild(span);
      const w = span.getBoundingClientRect().width;
      span.remove();
      return w;
    };
    const out = {};
    for (const [name, selector] of %1) {
      out[name] = Array.from(document.querySelectorAll(selector)).map((e) => ({
        family: getComputedStyle(e).fontFamily, narrow: width(e, 'iiiiiiiiii'), wide: width(e, 'MMMMMMMMMM')}));
    }
    return JSON.stringify(out);
  })())");
  const struct {
    const char* name;
    const char* selector;
    const char* family;  // as the page names it
    bool fixed_pitch;
  } texts[] = {
      {"the heading", "font h1", "Verdana", false},
      {"a paragraph", "font p", "Verdana", false},
      {"the certificate's names", "font table[border='1'] li", "Verdana", false},
      {"a declaration's heading", "font h2", "Verdana", false},
      // Outside the page's "Verdana": the view's standard font.
      {"the signed data", "table[bgcolor] td", "\"Courier New\"", true},
  };
  QJsonArray selectors;
  for (const auto& t : texts) selectors.append(QJsonArray{t.name, t.selector});
  const QJsonObject faces = QJsonDocument::fromJson(
      Script(view, measure.arg(QString::fromUtf8(QJsonDocument(selectors).toJson(QJsonDocument::Compact))))
          .toString()
          .toUtf8())
                                .object();
  for (const auto& t : texts) {
    SCOPED_TRACE(t.name);
    const QJsonArray elements = faces[t.name].toArray();
    ASSERT_FALSE(elements.isEmpty());
    for (const auto& e : elements) {
      const QJsonObject face = e.toObject();
      EXPECT_EQ(face["family"].toString().toStdString(), t.family);
      const double narrow = face["narrow"].toDouble(), wide = face["wide"].toDouble();
      ASSERT_GT(narrow, 0);
      if (t.fixed_pitch) {
        EXPECT_DOUBLE_EQ(narrow, wide);
      } else {
        EXPECT_LT(narrow, 0.6 * wide);
      }
    }
  }

  // Everything but the signed data, whose lines run to 200 and more characters as the page cuts
  // them, lies within the view's width.
  const QJsonObject widths = QJsonDocument::fromJson(Script(view, R"((function () {
    let right = 0;
    for (const e of document.body.querySelectorAll('*')) {
      if (!e.closest('table[bgcolor]')) right = Math.max(right, e.getBoundingClientRect().right);
    }
    return JSON.stringify({right: right, width: document.documentElement.clientWidth});
  })())")
                                                             .toString()
                                                             .toUtf8())
                                 .object();
  ASSERT_GT(widths["width"].toDouble(), 600);
  EXPECT_LE(widths["right"].toDouble(), widths["width"].toDouble());
}

}  // namespace
