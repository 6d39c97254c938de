#include <gtest/gtest.h>

#include "model/Alarms.h"

using namespace quillo;

TEST(Alarms, AddingTwiceKeepsOneEntry) {
    TalarmMaker m;
    EXPECT_EQ(m.AddAlarm(64, 3), 0);
    EXPECT_EQ(m.AddAlarm(64, 3), -1);
    EXPECT_EQ(m.AddAlarm(64, 5), 0);
    EXPECT_EQ(m.Codes().at(64), (std::vector<std::int32_t>{3, 5}));
}

TEST(Alarms, XmlRoundTrip) {
    TalarmMaker m;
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
    EXPECT_EQ(xml, "");
    xml = "unchanged";
    TinUnitAlarmXMLstor::WriteAlarms(m, xml);
    EXPECT_EQ(xml, "unchanged");
}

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
        TinUnitAlarmXMLstor::ReadAlarms(c.xml, m);
        EXPECT_EQ(m.Codes(), c.expected) << c.name;
    }
}
