// The companion tools' dialogs, driven offscreen: controls found by their ids, a run through the
// dialog with the question answered, and the final message.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "culler/culler_dialog.h"
#include "dialog_test_util.h"
#include "funnel/funnel_dialog.h"
#include "test_util.h"

namespace {

// The answers a test gives to the dialog's questions, and what it was told.
struct Script {
  // The reply every ask call returns: true stands for yes and false for "Cancel". A test flips it
  // between clicks.
  bool answer = true;
  // Each question is kept as "caption|text" and each message as "error|caption|text" or
  // "info|caption|text", so a test can compare whole strings, empty captions included.
  std::vector<std::string> asked, told;
  // Replaces the dialog's ask and tell hooks with recorders that capture this Script. The dialog's
  // questions then get the scripted answer, and its messages land in the two vectors.
  void Attach(common::ToolDialog& dialog) {
    dialog.ask = [this](const QString& text, const QString& caption) {
      asked.push_back((caption + "|" + text).toStdString());
      return answer;
    };
    dialog.tell = [this](const QString& text, const QString& caption, bool error) {
      told.push_back(((error ? "error|" : "info|") + caption + "|" + text).toStdString());
    };
  }
};

}  // namespace

TEST(FunnelDialog, StartsAsDesignedAndCopiesThroughTheDialog) {
  testutil::TempDir dir;
  testutil::WriteFile(dir / "in/a.jpg", "a");
  testutil::WriteFile(dir / "in/sub/c.png", "c");
  funnel::FunnelDialog dialog;
  Script script;
  script.Attach(dialog);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Funnel v1.2");
  EXPECT_TRUE(testutil::Control<QCheckBox>(dialog, "1004")->isChecked());
  EXPECT_TRUE(testutil::Control<QCheckBox>(dialog, "1006")->isChecked());
  EXPECT_FALSE(testutil::Control<QCheckBox>(dialog, "1008")->isChecked());
  EXPECT_EQ(testutil::Control<QLineEdit>(dialog, "1007")->text(), "10");
  EXPECT_EQ(testutil::Control<QLineEdit>(dialog, "1009")->text(), "1000");
  EXPECT_FALSE(testutil::Control<QLineEdit>(dialog, "1001")->isEnabled());
  EXPECT_EQ(testutil::Control<QPushButton>(dialog, "1002")->toolTip(),
            "Specify a source directory");
  EXPECT_EQ(testutil::Control<QPushButton>(dialog, "1005")->toolTip(),
            "Specify a destination directory");
  EXPECT_EQ(testutil::Control<QProgressBar>(dialog, "1010")->maximum(), 100);
  testutil::SaveScreenshot(dialog, "funnel-dialog.png");

  // With both folder fields empty, a click on button 1 gives only this error, with an empty
  // caption, and asks nothing.
  QTest::mouseClick(testutil::Control<QPushButton>(dialog, "1"), Qt::LeftButton);
  EXPECT_EQ(script.told, std::vector<std::string>{"error||Specify out and in dir"});

  // The input folder as output: refused before the question, nothing copied.
  testutil::Control<QLineEdit>(dialog, "1001")->setText(QString::fromStdString(dir / "in"));
  // "in/." spells the input folder differently. The dialog still sees the same folder and refuses
  // before the question, so asked stays empty.
  testutil::Control<QLineEdit>(dialog, "1003")->setText(QString::fromStdString(dir / "in/."));
  QTest::mouseClick(testutil::Control<QPushButton>(dialog, "1"), Qt::LeftButton);
  ASSERT_EQ(script.told.size(), 2u);
  EXPECT_EQ(script.told[1],
            "error||Out dir must not be the in dir: the copies would replace its files");
  EXPECT_TRUE(script.asked.empty());
  EXPECT_EQ(testutil::ReadTree(dir / "in").size(), 2u);
  // Drops the refusal, so the final message of the coming run is expected at index 1, right after
  // the first error.
  script.told.pop_back();

  testutil::Control<QLineEdit>(dialog, "1003")->setText(QString::fromStdString(dir / "out"));
  // With 1006 cleared, both one-byte files are expected in the copy below.
  testutil::Control<QCheckBox>(dialog, "1006")->setChecked(false);
  script.answer = false;  // "Cancel": nothing happens
  // With the no answer, the output folder is never made.
  QTest::mouseClick(testutil::Control<QPushButton>(dialog, "1"), Qt::LeftButton);
  EXPECT_FALSE(testutil::Exists(dir / "out"));
  script.answer = true;
  // The working folder is changed only around the run and restored once its final message has
  // arrived. The run goes on while QTRY processes events, and copylog.txt is written meanwhile.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());  // copylog.txt goes to the working folder
  QTest::mouseClick(testutil::Control<QPushButton>(dialog, "1"), Qt::LeftButton);
  // Polls for up to 10000 ms, processing events, until the run's final message joins the first
  // error.
  QTRY_COMPARE_WITH_TIMEOUT(script.told.size(), size_t{2}, 10000);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(script.told[1], "info|Funneler|Total copyed: 2 files");
  EXPECT_EQ(script.asked.back(), "Funneler|Are you sure want to copy?");
  EXPECT_EQ(testutil::ReadTree(dir / "out").size(), 2u);
  EXPECT_TRUE(testutil::Exists(dir / "copylog.txt"));
}

TEST(CullerDialog, StartsAsDesignedAndDeletesThroughTheDialog) {
  testutil::TempDir dir;
  for (int i = 0; i < 25; ++i) testutil::WriteFile(dir / ("p" + std::to_string(i) + ".htm"), "x");
  testutil::WriteFile(dir / "keep.jpg", "k");
  culler::CullerDialog dialog;
  Script script;
  script.Attach(dialog);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Culler v1.2");
  // 1003 starts as ".htm", so setting only 1001 to the folder makes a complete run.
  EXPECT_EQ(testutil::Control<QLineEdit>(dialog, "1003")->text(), ".htm");
  EXPECT_EQ(testutil::Control<QLineEdit>(dialog, "1003")->toolTip(),
            "Specify a comma separated extensions to delete");
  EXPECT_TRUE(testutil::Control<QCheckBox>(dialog, "1004")->isChecked());
  testutil::SaveScreenshot(dialog, "culler-dialog.png");

  testutil::Control<QLineEdit>(dialog, "1001")->setText(QString::fromStdString(dir.path()));
  QTest::mouseClick(testutil::Control<QPushButton>(dialog, "1"), Qt::LeftButton);
  // The run finishes asynchronously. Waiting for its single message also waits for the deletions
  // checked below.
  QTRY_COMPARE_WITH_TIMEOUT(script.told.size(), size_t{1}, 10000);
  // Exactly one question; the yes answer lets the run go on.
  EXPECT_EQ(script.asked, std::vector<std::string>{"Delete|Are you sure want to delete?"});
  EXPECT_EQ(script.told[0], "info||Total deleted: 25 files");
  // All 25 .htm files went, and keep.jpg stays with its content.
  EXPECT_EQ(testutil::ReadTree(dir.path()), (testutil::Tree{{"keep.jpg", "k"}}));
  // One step of the bar per ten files: 25 files moved it twice.
  QTRY_COMPARE(testutil::Control<QProgressBar>(dialog, "1005")->value(), 2);
}

namespace {

// A dialog whose run goes on until it is told to stop.
class EndlessRun : public common::ToolDialog {
 public:
  // Atomic because the run's worker increments it while the test thread reads it.
  std::atomic<int> files{0};
  void Start() {
    // The work function calls step before each count and counts every step that says go on. It
    // returns only once step says stop.
    StartRun(
        [this](const std::function<bool()>& step) {
          while (step()) ++files;
          return QString("stopped");
        },
        "Endless");
  }
};

}  // namespace

TEST(ToolDialog, ExitDuringARunAsksAndStopsBetweenTwoFiles) {
  EndlessRun dialog;
  Script script;
  script.Attach(dialog);
  dialog.show();
  dialog.Start();
  // Waits until the worker has taken over 100 steps, so the exit below meets a run in progress.
  QTRY_VERIFY(dialog.files > 100);
  script.answer = false;  // "Cancel": the run goes on
  // Closing asks first. With "Cancel" the dialog stays open and the worker keeps going.
  dialog.reject();
  EXPECT_TRUE(dialog.running());
  EXPECT_TRUE(dialog.isVisible());
  script.answer = true;
  // With yes, the run is stopped and the dialog hidden by the time reject returns.
  dialog.reject();
  EXPECT_FALSE(dialog.running());
  EXPECT_FALSE(dialog.isVisible());
  // The count is read right after the stop and again 50 ms later. An unchanged value shows no step
  // ran after reject.
  const int files = dialog.files;
  QTest::qWait(50);
  EXPECT_EQ(dialog.files, files);  // the worker has ended
  // One question per reject call, and both were asked.
  EXPECT_EQ(script.asked.size(), 2u);
  EXPECT_TRUE(script.told.empty());  // a stopped run has no final message
}
