// The update question's buttons on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QPushButton>

#include <memory>

#include "ui/UpdateQuestion.h"

namespace tavrix {
namespace {

// A change of the first version number offers only Yes, and a smaller change offers Yes and No; in
// both cases Yes is the default and the text names both versions.
TEST(UpdateQuestionTest, MajorUpdateOffersOnlyYesMinorOffersYesAndNo) {
  const auto v = [](const char* t) { return TVersionInfo::FromString(t); };
  struct TCase {
    const char *Current, *New;
    QMessageBox::StandardButtons Buttons;
  };
  const TCase cases[] = {
      {"1.4.0.0", "2.0.0.0", QMessageBox::Yes},
      {"1.4.0.0", "1.5.0.0", QMessageBox::Yes | QMessageBox::No},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.New);
    const auto cur = v(c.Current), fresh = v(c.New);
    // With no parent, nothing else deletes the box, so the unique_ptr owns it.
    std::unique_ptr<QMessageBox> box(
        CreateUpdateQuestion(nullptr, TUpdateRules::QuestionText(cur, fresh), TUpdateRules::QuestionButtons(cur, fresh)));
    EXPECT_EQ(box->standardButtons(), c.Buttons);
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
    EXPECT_EQ(box->text().toStdString(), "New version available! \n\nDownload and update to new version?\nNew: " +
                                             fresh.ToString() + "; Current: " + cur.ToString());
  }
}

}  // namespace
}  // namespace tavrix
