/*
 * Checks the text DebugClass hands to the debug sink for plain lines, hex values, byte dumps and
 * wide strings. Most checks go through OneLine, which runs one write on a fresh log and answers
 * the line captured, so prefix and value are compared together. The registry variable is set
 * during static initialization, before a test builds its first log.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "DebugClass.h"
#include "DebugSink.h"

using ksp::DebugClass;

namespace {

// No registry root with values: every writer here logs to the debug sink only.
const bool isolatedRegistry = [] {
    setenv("TOVRIK_REGISTRY_DIR", "/nonexistent/ksp-unit-registry", 1);
    return true;
}();

// The log is built before the capture starts, which keeps constructor output out of the result.
// Any count but one comes back as text such as "<2 lines>", so the comparison fails and shows the
// count.
std::string OneLine(const std::function<void(DebugClass &)> &write) {
    DebugClass log(false);
    debugsink::StartCapture();
    write(log);
    auto lines = debugsink::TakeCaptured();
    debugsink::StopCapture();
    return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
}

} // namespace

TEST(DebugClassTest, WritesToTheSinkWhenFileLoggingIsOff) {
    ASSERT_TRUE(isolatedRegistry);
    debugsink::StartCapture();
    // Built inside the capture, unlike in OneLine, so the constructor's two lines precede "line".
    DebugClass log(true);
    EXPECT_FALSE(log.Enabled());
    log.WriteLogLine("line");
    EXPECT_EQ(debugsink::TakeCaptured(),
              (std::vector<std::string>{"DebugClass ctor - Enter", "DebugClass ctor - Exit", "line"}));
    debugsink::StopCapture();
}

TEST(DebugClassTest, HexValues) {
    EXPECT_EQ(OneLine([](DebugClass &l) { l.LogHexValue("status: ", 0x80090026); }), "status: 0x80090026");
    // Handles are written as their low 32 bits.
    EXPECT_EQ(OneLine([](DebugClass &l) { l.LogHexValue("h: ", 0x123456789AULL); }), "h: 0x3456789A");
    EXPECT_EQ(OneLine([](DebugClass &l) { l.LogHexValue("z: ", 0); }), "z: 0x00000000");
}

TEST(DebugClassTest, ByteDumps) {
    EXPECT_EQ(OneLine([](DebugClass &l) { const uint8_t b[] = {0x00, 0xAB, 0x7F}; l.LogBytes("b: ", b, 3); }),
              "b: 00 AB 7F ");
    EXPECT_EQ(OneLine([](DebugClass &l) { const uint8_t b[] = {1}; l.LogBytes("b: ", b, 0); }), "b: NULL");
    EXPECT_EQ(OneLine([](DebugClass &l) { l.LogBytes("b: ", nullptr, 5); }), "b: NULL");
    const std::vector<uint8_t> many(600, 0x5A);
    const std::string dump = OneLine([&](DebugClass &l) { l.LogBytes("", many.data(), 600); });
    // Each byte takes two digits and a space, so 600 bytes stop at 1500 characters.
    EXPECT_EQ(dump.size(), 500u * 3) << "at most 500 groups";
}

TEST(DebugClassTest, WideStrings) {
    EXPECT_EQ(OneLine([](DebugClass &l) { l.LogWideString("s: ", nullptr); }), "s: NULL");
    EXPECT_EQ(OneLine([](DebugClass &l) { l.LogWideString("s: ", u"Caf\u00E9"); }), "s: Caf\xE9");
    EXPECT_EQ(ksp::WideLogText(u"Caf\u00E9"), "Caf\xE9");
    // One character above 0xFF empties the whole text, not just its own place.
    EXPECT_EQ(ksp::WideLogText(u"A\u0100B"), "");
    const std::u16string longText(2000, u'w');
    EXPECT_EQ(ksp::WideLogText(longText.c_str()).size(), 511u);
    // The prefix is still written when the text comes out empty, which differs from the "NULL" of
    // a null pointer.
    EXPECT_EQ(OneLine([](DebugClass &l) { l.LogWideString("s: ", u"x\u20ACy"); }), "s: ");
}
