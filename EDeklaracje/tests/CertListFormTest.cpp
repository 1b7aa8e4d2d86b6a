// The certificate picker: its presenter driven through a fake view, and the Qt window under the
// offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QTimer>

#include "EDeklaracje/UCertListPresenter.h"
#include "EDeklaracje/UCertList_Form.h"
#include "tests/support/TestStores.h"

namespace {

// Records what the presenter pushes to the view. Refilling the lines resets the selection to -1,
// as refilling a list widget does, and fills counts the refills.
class FakeView : public ICertListView {
 public:
  void SetListLines(const std::vector<std::string>& l) override {
    lines = l;
    selected = -1;
    ++fills;
  }
  // Tests set `selected` directly to stand for the user picking a line.
  int SelectedLine() const override { return selected; }
  void ShowSubject(const std::vector<std::string>& l) override { subject = l; }
  void ShowIssuer(const std::vector<std::string>& l) override { issuer = l; }

  std::vector<std::string> lines, subject, issuer;
  int selected = -1;
  int fills = 0;
};

// One QApplication is created for the suite if none exists. argc and argv are static because
// QApplication needs them to stay valid for its lifetime.
class PickerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    stores_ = new testsupport::TestStores();
    if (QApplication::instance() == nullptr) {
      static int argc = 1;
      static char name[] = "picker-test";
      static char* argv[] = {name, nullptr};
      new QApplication(argc, argv);
    }
  }
  static void TearDownTestSuite() {
    delete stores_;
    stores_ = nullptr;
  }

  static testsupport::TestStores* stores_;
};

testsupport::TestStores* PickerTest::stores_ = nullptr;

// Lines break at "\r\n", "\n" or "\r". A final break adds no empty line, empty lines in the middle
// are kept, and empty text gives no lines.
TEST(TextToLines, SplitsAsAMemoShowsText) {
  EXPECT_EQ(TextToLines("a = 1\r\nb = 2\r\n"), (std::vector<std::string>{"a = 1", "b = 2"}));
  EXPECT_EQ(TextToLines("a\nb\rc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(TextToLines("a\r\n\r\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(TextToLines(""), std::vector<std::string>{});
}

TEST_F(PickerTest, PresenterShowsDescriptionsAndChoosesOnlyASelectedLine) {
  TCertList list;
  FakeView view;
  TCertListPresenter presenter(view);
  // Setting the list fills the view once with the list's display lines.
  presenter.SetSignDataEDeklaracje(&list);
  ASSERT_EQ(view.fills, 1);
  ASSERT_EQ(view.lines.size(), 9u);
  EXPECT_EQ(view.lines[0].rfind("Jan Kowalski - wystawione przez: Test CA Dorvane ważny od ", 0), 0u);

  // Nothing selected: a click leaves the memos and "Wybierz" keeps the window open.
  presenter.ListBox1Click();
  EXPECT_TRUE(view.subject.empty());
  EXPECT_EQ(presenter.Button1Click(), TModalResult::mrNone);
  EXPECT_EQ(list.CertIndex(), -1);

  view.selected = 7;
  presenter.ListBox1Click();
  // Each description text is split into lines with TextToLines before it is shown.
  EXPECT_EQ(view.subject, (std::vector<std::string>{"Organizacja = Tylko Organizacja"}));
  EXPECT_EQ(view.issuer, (std::vector<std::string>{"Kraj = PL", "Organizacja = Tarvzef Test",
                                                   "Nazwa powszechna = Test CA Dorvane"}));
  view.selected = 0;
  presenter.ListBox1Click();
  ASSERT_EQ(view.subject.size(), 13u);
  EXPECT_EQ(view.subject[5], "Nazwa powszechna = Jan Kowalski");
  const auto subject = view.subject;
  // Clicking the same line again shows the same text. Clearing the selection keeps the last
  // description shown.
  presenter.ListBox1Click();
  EXPECT_EQ(view.subject, subject);
  view.selected = -1;
  presenter.ListBox1Click();
  EXPECT_EQ(view.subject, subject);

  view.selected = 2;
  // With a line selected, "Wybierz" writes that line's position to the list and returns mrOk.
  EXPECT_EQ(presenter.Button1Click(), TModalResult::mrOk);
  EXPECT_EQ(list.CertIndex(), 2);
}

TEST_F(PickerTest, PresenterWithoutCertificatesNeverChooses) {
  // A list with no certificates still fills the view once, with no lines.
  TCertList list("Nieznany");
  FakeView view;
  TCertListPresenter presenter(view);
  presenter.SetSignDataEDeklaracje(&list);
  EXPECT_EQ(view.fills, 1);
  EXPECT_TRUE(view.lines.empty());
  EXPECT_EQ(presenter.Button1Click(), TModalResult::mrNone);
  // Without a list nothing is filled and a selected line is chosen without a list to write to.
  TCertListPresenter bare(view);
  // With a null list nothing is filled, so fills stays at the 1 from the first presenter on this
  // view.
  bare.SetSignDataEDeklaracje(nullptr);
  EXPECT_EQ(view.fills, 1);
  view.selected = 0;
  bare.ListBox1Click();
  EXPECT_TRUE(view.subject.empty());
  // Button1Click returns mrOk whenever a line is selected, even with no list to write to.
  EXPECT_EQ(bare.Button1Click(), TModalResult::mrOk);
}

// The window of a list, shown without a modal loop so that the test can drive it.
struct ShownForm {
  // The form is shown without a modal loop, and the test waits until it is exposed so that clicks
  // land on real widget geometry.
  explicit ShownForm(TCertList& list) {
    form.SetSignDataEDeklaracje(&list);
    form.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
  }
  template <class T>
  T* Find(const char* name) {
    return form.findChild<T*>(name);
  }
  // Clicks the centre of the row inside the viewport, as a user would, so the form's own selection
  // handling runs.
  void ClickLine(int row) {
    auto* box = Find<QListWidget>("ListBox1");
    const QRect rect = box->visualItemRect(box->item(row));
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, rect.center());
  }
  TCertList_Form form;
};

TEST_F(PickerTest, WindowLayoutAndNames) {
  TCertList list;
  ShownForm shown(list);
  TCertList_Form& form = shown.form;
  EXPECT_EQ(form.objectName(), "CertList_Form");
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Wybór certyfikatu do podpisania danych"));
  EXPECT_EQ(form.size(), QSize(602, 337));
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(form.font().pixelSize(), 12);
  ASSERT_NE(shown.Find<QLabel>("Panel1"), nullptr);
  EXPECT_EQ(shown.Find<QLabel>("Panel1")->text(), QString::fromUtf8("  Lista dostępnych certyfikatów:"));
  EXPECT_EQ(shown.Find<QLabel>("Panel1")->height(), 25);
  // Finding by objectName relies on these names; Find returns null for a missing child.
  for (const char* name : {"Panel2", "Panel3", "Panel4"}) EXPECT_NE(shown.Find<QWidget>(name), nullptr) << name;
  EXPECT_EQ(shown.Find<QWidget>("Panel2")->height(), 135);
  EXPECT_EQ(shown.Find<QWidget>("Panel4")->height(), 41);
  EXPECT_NE(shown.Find<QSplitter>("Splitter1"), nullptr);
  EXPECT_NE(shown.Find<QSplitter>("Splitter2"), nullptr);
  EXPECT_EQ(shown.Find<QPlainTextEdit>("Memo1")->width(), 290);
  EXPECT_TRUE(shown.Find<QPlainTextEdit>("Memo2")->isReadOnly());
  auto* choose = shown.Find<QPushButton>("Button1");
  auto* cancel = shown.Find<QPushButton>("Button2");
  EXPECT_EQ(choose->text(), QString::fromUtf8("Wybierz"));
  EXPECT_EQ(cancel->text(), QString::fromUtf8("Anuluj"));
  EXPECT_EQ(choose->geometry(), QRect(16, 8, 75, 25));
  EXPECT_EQ(cancel->geometry(), QRect(104, 8, 75, 25));
  EXPECT_TRUE(choose->isDefault());
  auto* box = shown.Find<QListWidget>("ListBox1");
  EXPECT_EQ(box->count(), 9);
  EXPECT_TRUE(box->selectedItems().isEmpty());
  EXPECT_TRUE(shown.Find<QPlainTextEdit>("Memo1")->toPlainText().isEmpty());
}

TEST_F(PickerTest, ChooseWithoutSelectionStaysOpenAndWithOneChooses) {
  TCertList list;
  ShownForm shown(list);
  // "Wybierz" with no selection keeps the window open and writes nothing.
  QTest::mouseClick(shown.Find<QPushButton>("Button1"), Qt::LeftButton);
  EXPECT_TRUE(shown.form.isVisible());
  EXPECT_EQ(list.CertIndex(), -1);

  shown.ClickLine(7);
  EXPECT_EQ(shown.Find<QPlainTextEdit>("Memo1")->toPlainText(), QString::fromUtf8("Organizacja = Tylko Organizacja"));
  // Memo2 joins the issuer lines with "\n".
  EXPECT_EQ(shown.Find<QPlainTextEdit>("Memo2")->toPlainText(),
            QString::fromUtf8("Kraj = PL\nOrganizacja = Tarvzef Test\nNazwa powszechna = Test CA Dorvane"));
  QTest::mouseClick(shown.Find<QPushButton>("Button1"), Qt::LeftButton);
  EXPECT_FALSE(shown.form.isVisible());
  EXPECT_EQ(shown.form.result(), QDialog::Accepted);
  EXPECT_EQ(list.CertIndex(), 7);
}

TEST_F(PickerTest, EnterChoosesTheSelectedLine) {
  TCertList list;
  ShownForm shown(list);
  shown.ClickLine(1);
  // Return on the list accepts the selected line, as the default button does.
  QTest::keyClick(shown.Find<QListWidget>("ListBox1"), Qt::Key_Return);
  EXPECT_EQ(shown.form.result(), QDialog::Accepted);
  EXPECT_EQ(list.CertIndex(), 1);
}

TEST_F(PickerTest, EscapeAndTheCloseBoxCancel) {
  TCertList list;
  {
    ShownForm shown(list);
    shown.ClickLine(0);
    QTest::keyClick(&shown.form, Qt::Key_Escape);
    EXPECT_FALSE(shown.form.isVisible());
    EXPECT_EQ(shown.form.result(), QDialog::Rejected);
  }
  {
    ShownForm shown(list);
    shown.ClickLine(0);
    shown.form.close();
    EXPECT_EQ(shown.form.result(), QDialog::Rejected);
  }
  {
    ShownForm shown(list);
    shown.ClickLine(0);
    QTest::mouseClick(shown.Find<QPushButton>("Button2"), Qt::LeftButton);
    EXPECT_EQ(shown.form.result(), QDialog::Rejected);
  }
  // No cancelled form wrote its clicked line, so the position stays at -1.
  EXPECT_EQ(list.CertIndex(), -1);
}

TEST_F(PickerTest, ModalPickerReportsTheChoice) {
  TCertList list;
  auto drive = [](bool choose) {
    // The zero-delay timer fires inside ShowCertListForm's modal loop, so activeModalWidget is the
    // picker. The ASSERTs return only from the lambda.
    QTimer::singleShot(0, [choose] {
      QWidget* form = QApplication::activeModalWidget();
      ASSERT_NE(form, nullptr);
      ASSERT_EQ(form->objectName(), "CertList_Form");
      auto* box = form->findChild<QListWidget*>("ListBox1");
      // setCurrentRow selects row 3 without a mouse click.
      box->setCurrentRow(3);
      if (choose) {
        form->findChild<QPushButton*>("Button1")->click();
      } else {
        QTest::keyClick(form, Qt::Key_Escape);
      }
    });
  };
  drive(false);
  // Escape makes ShowCertListForm return false and leaves the position unchanged.
  EXPECT_FALSE(ShowCertListForm(list));
  EXPECT_EQ(list.CertIndex(), -1);
  drive(true);
  EXPECT_TRUE(ShowCertListForm(list));
  EXPECT_EQ(list.CertIndex(), 3);
}

}  // namespace
