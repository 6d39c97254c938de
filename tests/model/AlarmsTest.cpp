/*
 * These tests cover the alarm model from the settings to the definitions. TalarmMaker gathers
 * alarm identifiers under each status code, and TinUnitAlarmXMLstor turns those settings into an
 * errors XML text and back; a text that was read and left unchanged is written back as it was.
 * Next to these sit the mapping between status codes and their words, the range rule
 * RecordAlarmStatus that decides a record's status, and TalarmsList, which keeps alarm definitions
 * ordered by ID.
 */
#include <gtest/gtest.h>

#include "model/Alarms.h"

using namespace quillo;

TEST(Alarms, AddingTwiceKeepsOneEntry) {
    TalarmMaker m;
    EXPECT_EQ(m.AddAlarm(64, 3), 0);
    // AddAlarm returns 0 when it adds a pair and -1 for a code and identifier already present.
    // Another identifier under the same code is still added.
    EXPECT_EQ(m.AddAlarm(64, 3), -1);
    EXPECT_EQ(m.AddAlarm(64, 5), 0);
    EXPECT_EQ(m.Codes().at(64), (std::vector<std::int32_t>{3, 5}));
}

TEST(Alarms, XmlRoundTrip) {
    TalarmMaker m;
    // The alarms go in out of code order, and 5 before 3 under code 64, so the round trip has to
    // keep that order within a code.
    m.AddAlarm(192, 9);
    m.AddAlarm(64, 5);
    m.AddAlarm(64, 3);
    m.AddAlarm(-4, 1);
    std::string xml;
    TinUnitAlarmXMLstor::WriteAlarms(m, xml);
    EXPECT_NE(xml.find("<errors>"), std::string::npos);
    EXPECT_NE(xml.find("<error id=\"64\">"), std::string::npos);
    TalarmMaker back;
    TinUnitAlarmXMLstor::ReadAlarms(xml, back);
    EXPECT_EQ(back.Codes(), m.Codes());  // per code the identifiers keep their order
}

TEST(Alarms, EmptySettingsLeaveTheTextAsGiven) {
    TalarmMaker m;
    std::string xml;
    TinUnitAlarmXMLstor::WriteAlarms(m, xml);
    // With no alarms, WriteAlarms writes nothing: an empty string stays empty, and existing text
    // is left in place.
    EXPECT_EQ(xml, "");
    xml = "unchanged";
    TinUnitAlarmXMLstor::WriteAlarms(m, xml);
    EXPECT_EQ(xml, "unchanged");
}

// In these cases, a missing prolog, another root name and spaces around a number are accepted. An
// id or alarm that is not a whole number, including 1.5, reads as -1. Elements other than error
// and alarm are skipped, and an error without any alarm leaves no entry.
TEST(Alarms, ReadingIsLenient) {
    struct Case {
        const char* name;
        const char* xml;
        std::map<std::int32_t, std::vector<std::int32_t>> expected;
    } cases[] = {
        {"with prolog",
         "<?xml version=\"1.0\"?><errors><error id=\"64\"><alarm>3</alarm></error></errors>",
         {{64, {3}}}},
        {"without prolog",
         "<errors><error id=\"128\"><alarm> 7 </alarm><alarm>8</alarm></error></errors>",
         {{128, {7, 8}}}},
        {"other root name", "<x><error id=\"1\"><alarm>2</alarm></error></x>", {{1, {2}}}},
        {"bad numbers read as -1",
         "<errors><error id=\"abc\"><alarm>1.5</alarm></error></errors>",
         {{-1, {-1}}}},
        {"other elements ignored",
         "<errors><warn id=\"3\"><alarm>4</alarm></warn><error id=\"5\"><note>1</note>"
         "</error></errors>",
         {}},
        {"empty", "", {}},
        {"not xml", "<errors><error", {}},
    };
    for (const auto& c : cases) {
        TalarmMaker m;
        // Each case starts from a fresh maker, so the expected map holds only what that text
        // contributes.
        TinUnitAlarmXMLstor::ReadAlarms(c.xml, m);
        EXPECT_EQ(m.Codes(), c.expected) << c.name;
    }
}

TEST(Alarms, StatusWordsRoundTripAndOthersHaveNone) {
    const std::pair<std::int32_t, const char*> words[] = {
        {-1, "noreply"}, {-3, "below"}, {-4, "above"}, {64, "flag64"}, {128, "flag128"}, {192, "flag192"}};
    // The table must match kAlarmStatuses one for one and in the same order.
    ASSERT_EQ(std::size(words), std::size(kAlarmStatuses));
    for (std::size_t i = 0; i < std::size(words); ++i) {
        EXPECT_EQ(words[i].first, kAlarmStatuses[i]);
        EXPECT_EQ(AlarmStatusWord(words[i].first), words[i].second);
        EXPECT_EQ(AlarmStatusFromWord(words[i].second), words[i].first);
    }
    // Lookup by word is exact: a different case, a prefix, a trailing space or the number written
    // as text all give no status.
    for (const char* other : {"", "Above", "flag", "-4", "noreply "})
        EXPECT_FALSE(AlarmStatusFromWord(other)) << other;
    // A code outside the list, such as 0, -2, 255 or 0x04000000, has the empty word.
    for (std::int32_t other : {0, -2, 255, 0x04000000}) EXPECT_EQ(AlarmStatusWord(other), "") << other;
}

// The range rule shared by the reports, the current values and the alarms.
TEST(Alarms, RecordStatusJudgesTheRangeAsTheReportsDo) {
    // Per these cases, a nonzero status is kept as it is, the ends of the range count as inside,
    // and equal ends switch the check off. With the ends reversed (10, 0), the value 5 is above
    // the max of 0, and that is judged before below, so the result is -4.
    struct Case {
        double value;
        std::int32_t status;
        double min, max;
        std::int32_t expected;
    } cases[] = {
        {5, 0, 0, 10, 0},      {10, 0, 0, 10, 0},
        {10.01, 0, 0, 10, -4}, {-0.01, 0, 0, 10, -3},
        {99, 0, 3, 3, 0},     // equal ends: no range
        {99, 64, 0, 10, 64},  // a flag status stands as it is
        {5, 192, 0, 10, 192},  {-5, 0x04000000, 0, 10, 0x04000000},
        {5, 0, 10, 0, -4},  // reversed ends: above is judged first, as in the reports
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordAlarmStatus(c.value, c.status, c.min, c.max), c.expected)
            << c.value << " " << c.status << " [" << c.min << "," << c.max << "]";
}

TEST(Alarms, DefinitionListFindsAndReplacesInIdOrder) {
    TalarmsList list;
    // The definitions are added as 7 and then 2, and Items returns them as 2 and 7.
    list.Add({7, "seven", false, {}, {}});
    list.Add({2, "two", true, {"x"}, {}});
    std::vector<std::int32_t> ids;
    for (const auto& d : list.Items()) ids.push_back(d.ID);
    EXPECT_EQ(ids, (std::vector<std::int32_t>{2, 7}));
    ASSERT_TRUE(list.Find(2));
    EXPECT_EQ(list.Find(2)->Command, std::vector<std::string>{"x"});
    EXPECT_FALSE(list.Find(3));
    // Replace drops every old entry and sorts the new ones, so 3, named three, comes first and 7
    // is gone.
    list.Replace({{9, "nine", false, {}, {}}, {3, "three", false, {}, {}}});
    EXPECT_FALSE(list.Find(7));
    EXPECT_EQ(list.Items().front().Name, "three");
}

// A text read and not changed is written back exactly; a change writes the settings anew.
TEST(Alarms, UnchangedSettingsKeepTheirText) {
    const std::string texts[] = {
        "<errors/>",
        "<?xml version=\"1.0\"?>\n<errors>\n</errors>\n",
        "<errors><error id=\"64\"><alarm>3</alarm></error></errors>",
        "not xml at all",
    };
    for (const std::string& text : texts) {
        TalarmMaker m;
        TinUnitAlarmXMLstor::ReadAlarms(text, m);
        std::string out;
        // Writing from a copy still gives the original text, even for text that is not XML, so the
        // text read travels with the maker when it is copied.
        TinUnitAlarmXMLstor::WriteAlarms(TalarmMaker(m), out);
        EXPECT_EQ(out, text);
    }
    TalarmMaker m;
    TinUnitAlarmXMLstor::ReadAlarms(texts[2], m);
    // Adding an alarm counts as a change, so the output is built from the settings and includes
    // code -4.
    m.AddAlarm(-4, 1);
    std::string out;
    TinUnitAlarmXMLstor::WriteAlarms(m, out);
    EXPECT_NE(out.find("<error id=\"-4\">"), std::string::npos);
    // After Clear, the output is empty, even though the maker was read from a text that was not
    // empty.
    m.Clear();
    out.clear();
    TinUnitAlarmXMLstor::WriteAlarms(m, out);
    EXPECT_EQ(out, "");  // every alarm taken away
}
