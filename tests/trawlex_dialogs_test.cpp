// The settings dialogs of trawlex, driven offscreen by their control ids; and one whole run started
// without arguments through the main dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "dialog_test_util.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "test_util.h"
#include "trawlex/run/startup.h"
#include "trawlex/ui/dialogs.h"
#include "trawlex/ui/run_window.h"

using namespace trawlex::ui;

namespace {

std::vector<std::string> g_boxes;

void RecordBoxes() {
  g_boxes.clear();
  SetDialogNotify([](QWidget*, const QString& text, const QString& caption, bool error) {
    g_boxes.push_back(((error ? "error|" : "warning|") + caption + "|" + text).toStdString());
  });
}

}  // namespace

TEST(MainDialog, ShowsTheIniAndGoWritesIt) {
  RecordBoxes();
  testutil::TempDir dir;
  const std::string ini = dir / "trawlex.ini";
  MainDialog dialog(ini);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Trawlex 1.8");
  EXPECT_EQ(testutil::Control<QLineEdit>(dialog, "1001")->text(), "http://");
  EXPECT_EQ(testutil::Control<QLineEdit>(dialog, "1007")->text(), ".jpg, .jpeg");
  EXPECT_EQ(testutil::Control<QLineEdit>(dialog, "1003")->text(), "~/outdir");
  EXPECT_EQ(testutil::Control<trawlex::ui::DepthBox>(dialog, "1010")->text(), "1");
  EXPECT_EQ(testutil::Control<QLineEdit>(dialog, "1003")->toolTip(), "Specify a output directory");
  testutil::SaveScreenshot(dialog, "main-dialog.png");

  testutil::Control<QLineEdit>(dialog, "1001")->setText("http://example.invalid/");
  testutil::Control<QLineEdit>(dialog, "1005")->setText("http://a/*, http://b/x");
  testutil::Control<trawlex::ui::DepthBox>(dialog, "1010")->stepBy(2);
  testutil::Control<QCheckBox>(dialog, "1009")->setChecked(true);
  QTest::mouseClick(testutil::Control<QPushButton>(dialog, "1"), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(g_boxes, (std::vector<std::string>{
                         "warning|Warning|Symbol * not found at end of include URL mask\nSubdirs "
                         "not will included: http://b/x"}));
  EXPECT_EQ(testutil::ReadFile(ini),
            "[Options]\nLast=http://example.invalid/\nInclude=http://a/*, http://b/x\nExclude=\n"
            "AcceptExt=.jpg, .jpeg\nOutDir=~/outdir\nRecursionDepth=3\nBrowsableCopy=1\n");
}

TEST(MainDialog, DroppedFilesAndCloseWithoutSaving) {
  testutil::TempDir dir;
  const std::string ini = dir / "trawlex.ini";
  testutil::WriteFile(ini, "[Options]\nLast=keep\n");
  MainDialog dialog(ini);
  dialog.show();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile("/tmp/first.txt"), QUrl::fromLocalFile("/tmp/second.txt"),
                QUrl::fromLocalFile("/tmp/third.txt")});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &drop);
  EXPECT_EQ(testutil::Control<QLineEdit>(dialog, "1001")->text(), "/tmp/first.txt");
  QTest::mouseClick(testutil::Control<QPushButton>(dialog, "2"), Qt::LeftButton);  // "X"
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  EXPECT_EQ(testutil::ReadFile(ini), "[Options]\nLast=keep\n");
}

TEST(OptionsDialog, FivePagesOkSavesAndCancelChangesNothing) {
  RecordBoxes();
  testutil::TempDir dir;
  const std::string ini = dir / "trawlex.ini";
  testutil::WriteFile(ini, "[Options]\nUserLogin=me\nUserPassword=pw\nExtDownloader=get %s\n");
  {
    OptionsDialog dialog(ini);
    dialog.show();
    auto* tabs = testutil::Control<QTabWidget>(dialog, "1016");
    ASSERT_EQ(tabs->count(), 5);
    EXPECT_EQ(tabs->tabText(4), "Advanced");
    EXPECT_EQ(tabs->widget(0)->findChild<QComboBox*>("1023")->currentText(), "Force as HTML");
    EXPECT_TRUE(tabs->widget(0)->findChild<QCheckBox*>("1030")->isChecked());  // Follow HTTPS
    EXPECT_EQ(tabs->widget(3)->findChild<QLineEdit*>("1010")->echoMode(), QLineEdit::Password);
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      testutil::SaveScreenshot(dialog,
                               "options-" + tabs->tabText(i).toLower().toStdString() + ".png");
    }
    tabs->widget(1)->findChild<QLineEdit*>("1001")->setText("X-A: 1");
    tabs->widget(1)->findChild<QLineEdit*>("1002")->setText("X-C: 3");  // header2, after a gap
    tabs->widget(4)->findChild<QSpinBox*>("1104")->setValue(8);
    QTest::mouseClick(testutil::Control<QPushButton>(dialog, "1"), Qt::LeftButton);
  }
  EXPECT_EQ(g_boxes, std::vector<std::string>{"error||Headers must follow without break"});
  EXPECT_EQ(platform::IniReadString("Options", "header2", "", ini), "X-C: 3");
  EXPECT_EQ(platform::IniReadString("Options", "header1", "absent", ini), "");
  EXPECT_EQ(platform::IniReadInt("Options", "PageThreads", 0, ini), 8);
  EXPECT_EQ(platform::IniReadString("Options", "ExtDownloader", "", ini), "get %s");

  const std::string before = testutil::ReadFile(ini);
  OptionsDialog dialog(ini);
  dialog.show();
  testutil::Control<QTabWidget>(dialog, "1016")
      ->widget(0)
      ->findChild<QCheckBox*>("1014")
      ->setChecked(true);
  QTest::mouseClick(testutil::Control<QPushButton>(dialog, "2"), Qt::LeftButton);
  EXPECT_EQ(testutil::ReadFile(ini), before);
}

TEST(ExtensionPicker, ComposesFromItsRows) {
  ExtensionPicker picker;
  picker.show();
  EXPECT_EQ(picker.windowTitle(), "Select File Extensions");
  testutil::SaveScreenshot(picker, "extension-picker.png");
  testutil::Control<QCheckBox>(picker, "1009")->setChecked(true);  // Graphics
  testutil::Control<QCheckBox>(picker, "1014")->setChecked(true);  // Media
  EXPECT_EQ(picker.Composed(), ".jpg, .jpeg, .png, .gif, .flv, .mp3, .avi, .swf");
}

// The program's own path without arguments: trawlex.ini beside the program, the main dialog,
// "Go", and the run.
TEST(TrawlexProgram, RunsThroughTheMainDialog) {
  testutil::TempDir dir;
  const std::string ini = platform::ProgramFolder() + "trawlex.ini";
  ASSERT_FALSE(testutil::Exists(ini)) << "a trawlex.ini is in the way";
  testutil::WriteFile(ini, "[Options]\nLast=\nOutDir=" + dir / "out" + "\n");
  trawlex::SetMainDialog([](const std::string& path) {
    MainDialog dialog(path);
    QTimer::singleShot(0, &dialog, [&dialog] {
      QTest::mouseClick(dialog.findChild<QPushButton*>("1"), Qt::LeftButton);
    });
    return dialog.exec() == QDialog::Accepted ? trawlex::DialogResult::kGo
                                              : trawlex::DialogResult::kClosed;
  });
  const int code = trawlex::RunProgram("");
  std::filesystem::remove(ini);
  EXPECT_EQ(code, 0);
  EXPECT_NE(testutil::ReadFile(dir / "out/log.txt").find("-> End"), std::string::npos);
}

namespace {

// A run the window watches through fake hooks: the test sets what the snapshot says.
std::mutex g_fake_mutex;
trawlex::RunSnapshot g_fake;
std::atomic<int> g_fake_stops{0};
trawlex::RunSnapshot FakeSnapshot() {
  std::lock_guard<std::mutex> lock(g_fake_mutex);
  trawlex::RunSnapshot s = g_fake;
  s.stop_requested = g_fake_stops > 0;
  return s;
}
void FakeStop() { ++g_fake_stops; }
trawlex::LogTail FakeLog(uint64_t from) {
  trawlex::LogTail tail;
  if (from == 0) tail.lines = {"HREF: http://h/a.htm", "-> http://h/b.jpg"};
  tail.next = 2;
  return tail;
}
void SetFake(const std::function<void(trawlex::RunSnapshot&)>& change) {
  std::lock_guard<std::mutex> lock(g_fake_mutex);
  change(g_fake);
}
template <typename T>
QString TextOf(const QWidget& w, const char* name) {
  return w.findChild<T*>(name)->text();
}

}  // namespace

TEST(RunWindow, CountsStopAndTheEndView) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "errors.txt",
                      "\nSun Dec 13 1:00:00 2026 -> Start\nhttp://h/gone.jpg\n"
                      "Sun Dec 13 1:00:01 2026 -> End\n");
  g_fake_stops = 0;
  SetFake([&](trawlex::RunSnapshot& s) {
    s = trawlex::RunSnapshot{};
    s.phase = trawlex::RunPhase::kDownloading;
    s.start = "http://h/a.htm";
    s.current_url = "http://h/a.htm";
    s.pages_fetched = 3;
    s.targets = 4;
    s.saved = 1;
    s.failed = 1;
    s.bytes = 1234567;
    s.seconds = 65;
    s.out_dir = dir.path();
  });
  trawlex::ui::RunWindow window(trawlex::RunWindowHooks{FakeSnapshot, FakeStop, FakeLog});
  std::vector<QString> opened;
  window.SetOpener([&](const QString& target) { opened.push_back(target); });
  std::atomic<bool> release{false};
  QTimer::singleShot(400, &window, [&] {
    EXPECT_EQ(TextOf<QLabel>(window, "state"), "Downloading what the crawl found");
    EXPECT_EQ(TextOf<QLabel>(window, "page"), "Page: http://h/a.htm");
    EXPECT_EQ(TextOf<QLabel>(window, "counts"),
              "Pages: 3 fetched, 0 from the cache\nTargets: 4 handed over, 1 saved, 0 already "
              "there, 1 failed\n1.2 MB in 1:05");
    EXPECT_EQ(window.findChild<QProgressBar*>("progress")->value(), 2);
    EXPECT_EQ(window.findChild<QProgressBar*>("progress")->maximum(), 4);
    EXPECT_TRUE(window.findChild<QLabel*>("problem")->isHidden());
    QTest::mouseClick(window.findChild<QPushButton*>("stop"), Qt::LeftButton);
    EXPECT_EQ(g_fake_stops, 1);
    EXPECT_EQ(TextOf<QLabel>(window, "state"), "Stopping");
    SetFake([&](trawlex::RunSnapshot& s) {
      s.phase = trawlex::RunPhase::kFinished;
      s.start_error = "HTTP 404";
      s.summary = "Done: 3 pages fetched";
      s.offline_copy = dir / "copy/a.htm";
    });
    release = true;
    // The end view: its buttons open what the run made; "Close" ends the window.
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, poll] {
      auto* close = window.findChild<QPushButton*>("close");
      if (close->isHidden()) return;
      poll->stop();
      EXPECT_TRUE(window.findChild<QPushButton*>("stop")->isHidden());
      for (const char* button : {"open_folder", "open_copy", "show_errors"})
        QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
      testutil::SaveScreenshot(window, "run-window-end.png");
      QTest::mouseClick(close, Qt::LeftButton);
    });
    poll->start(50);
  });
  const int code = window.Run([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 7;
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(TextOf<QLabel>(window, "state"), "Stopped");
  EXPECT_EQ(TextOf<QLabel>(window, "problem"),
            "The start page could not be fetched: http://h/a.htm (HTTP 404)");
  EXPECT_EQ(window.findChild<QPlainTextEdit*>("errors")->toPlainText(),
            "Errors (1):\nhttp://h/gone.jpg");
  EXPECT_EQ(opened, (std::vector<QString>{QString::fromStdString(dir.path()),
                                          QString::fromStdString(dir / "copy/a.htm"),
                                          QString::fromStdString(dir / "errors.txt")}));
}
