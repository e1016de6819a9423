// What a program can get wrong when it declares its tables: asserted in debug builds; in others
// the documented fallback holds.
#include <gtest/gtest.h>

#include <iterator>

#include "platform/ctrl_bar.h"
#include "platform/dialog.h"

namespace {

class CTwiceMapped : public CCmdTarget {
public:
    const platform::MessageMap* GetMessageMap() const override { return &messageMap; }
    int m_nFirst = 0;
    int m_nSecond = 0;

protected:
    void OnFirst() { ++m_nFirst; }
    void OnSecond() { ++m_nSecond; }
    static const platform::MessageEntry messageEntries[];
    static const platform::MessageMap messageMap;
};

const platform::MessageEntry CTwiceMapped::messageEntries[] = {
    platform::MapCommand(7, &CTwiceMapped::OnFirst),
    platform::MapCommand(8, &CTwiceMapped::OnFirst),
    platform::MapCommand(7, &CTwiceMapped::OnSecond),
};
const platform::MessageMap CTwiceMapped::messageMap{&CCmdTarget::messageMap, messageEntries, std::size(messageEntries)};

constexpr UINT kNoTemplate = 4242;

}  // namespace

TEST(MessageMapDeathTest, TwoEntriesForOneCommandAreAFault) {
    CTwiceMapped target;
    // Without asserts the first entry answers and the second never runs.
    EXPECT_DEBUG_DEATH(EXPECT_TRUE(target.OnCmdMsg(7, CN_COMMAND, nullptr, nullptr)), "two entries for one message");
#ifdef NDEBUG
    EXPECT_EQ(target.m_nFirst, 1);
    EXPECT_EQ(target.m_nSecond, 0);
#endif
}

TEST(DialogTemplateDeathTest, AMissingTemplateIsAFault) {
    // No application object: the framework has no resources at all.
    CDialog dlg(kNoTemplate);
    EXPECT_DEBUG_DEATH(EXPECT_EQ(dlg.DoModal(), -1), "no dialog template");
    CWnd parent;
    CDialogBar bar;
    EXPECT_DEBUG_DEATH(EXPECT_FALSE(bar.Create(&parent, kNoTemplate, 0, kNoTemplate)), "no dialog template");
}
