/*
 * Checks the command argument reader against JSON argument objects: each supported type is read
 * when present and well typed, and otherwise the reader fails with a fixed prefix naming the key
 * and command, followed by its own description. The read helper turns both outcomes into one
 * string, marking a success with "ok:" and using the caught ArgumentError's text for a failure.
 * Every case then becomes a plain string comparison.
 */
#include "host/args.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using host::Json;
using host::read_arg;

// Reads `key` as T from `args` for the command "cmd" and returns the value as text, or the failure text.
template <class T>
std::string read(const char* args, const char* key = "v") {
    // Only host::ArgumentError is caught, so any other exception leaves the helper and fails the
    // test instead of becoming text.
    try {
        auto v = read_arg<T>("cmd", Json::parse(args), key);
        // Each branch renders the value so it compares as text: uint8_t is widened to int so 255
        // prints as "255" and not as a character, and other numbers go through Json dump, which is
        // why double 1 is expected as "1.0".
        if constexpr (std::is_same_v<T, std::string>)
            return "ok:" + v;
        else if constexpr (std::is_same_v<T, Json>)
            return "ok:" + v.dump();
        else if constexpr (std::is_same_v<T, bool>)
            return v ? "ok:true" : "ok:false";
        else if constexpr (std::is_same_v<T, std::uint8_t>)
            return "ok:" + std::to_string(int(v));
        else
            return "ok:" + Json(v).dump();
    } catch (const host::ArgumentError& e) {
        // The failure text already starts with the prefix naming key and command, so the cases
        // build their expectations as kPrefix plus the reader's description.
        return e.what();
    }
}

// The prefix shared by every failure in these cases, built from the helper's default key "v" and
// its fixed command name "cmd".
const std::string kPrefix = "invalid args `v` for command `cmd`: ";

// Every read runs while the array is built, so all results exist before any comparison and one bad
// case does not hide the others.
TEST(ArgumentReader, ReadsEachTypeOrFailsWithTheReadersText) {
    struct Case {
        std::string got, want;
    };
    // 9223372036854775808 still reaches the reader as an integer and fails on range, but
    // 100000000000000000000 is past the unsigned 64-bit range and arrives as floating point 1e+20,
    // so its text says floating point.
    const Case cases[] = {
        // present and well typed
        {read<bool>(R"({"v":true})"), "ok:true"},
        {read<std::string>(R"({"v":"héllo"})"), "ok:héllo"},
        {read<double>(R"({"v":0.05})"), "ok:0.05"},
        {read<double>(R"({"v":1})"), "ok:1.0"},
        {read<std::uint8_t>(R"({"v":255})"), "ok:255"},
        {read<std::uint8_t>(R"({"v":0})"), "ok:0"},
        {read<std::int64_t>(R"({"v":-9223372036854775808})"), "ok:-9223372036854775808"},
        {read<std::int64_t>(R"({"v":9223372036854775807})"), "ok:9223372036854775807"},
        {read<Json>(R"({"v":{"a":[1,null]}})"), R"(ok:{"a":[1,null]})"},
        {read<Json>(R"({"v":null})"), "ok:null"},
        // missing key
        {read<bool>(R"({})"), kPrefix + "command cmd missing required key v"},
        // names are compared case-sensitively
        {read<bool>(R"({"V":true})"), kPrefix + "command cmd missing required key v"},
        // null and wrong JSON types
        {read<bool>(R"({"v":null})"), kPrefix + "invalid type: null, expected a boolean"},
        {read<std::string>(R"({"v":5})"), kPrefix + "invalid type: integer `5`, expected a string"},
        {read<double>(R"({"v":"0.5"})"), kPrefix + "invalid type: string \"0.5\", expected a number"},
        {read<bool>(R"({"v":"true"})"), kPrefix + "invalid type: string \"true\", expected a boolean"},
        {read<std::string>(R"({"v":[]})"), kPrefix + "invalid type: sequence, expected a string"},
        // fractions where an integer is wanted
        {read<std::uint8_t>(R"({"v":1.5})"),
         kPrefix + "invalid type: floating point `1.5`, expected an integer between 0 and 255"},
        {read<std::int64_t>(R"({"v":2.5})"),
         kPrefix + "invalid type: floating point `2.5`, expected a signed 64-bit integer"},
        // integers out of range
        {read<std::uint8_t>(R"({"v":300})"),
         kPrefix + "invalid value: integer `300`, expected an integer between 0 and 255"},
        {read<std::uint8_t>(R"({"v":-1})"),
         kPrefix + "invalid value: integer `-1`, expected an integer between 0 and 255"},
        {read<std::int64_t>(R"({"v":9223372036854775808})"),
         kPrefix + "invalid value: integer `9223372036854775808`, expected a signed 64-bit integer"},
        {read<std::int64_t>(R"({"v":100000000000000000000})"),
         kPrefix + "invalid value: floating point `1e+20`, expected a signed 64-bit integer"},
    };
    // EXPECT rather than ASSERT, so every mismatching case is reported in one run.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ArgumentReader, IgnoresKeysTheCommandDoesNotRead) {
    // Keys other than the one asked for are never looked at, even when they hold null or nested
    // objects.
    EXPECT_EQ(read<bool>(R"({"extra":1,"v":false,"more":{"x":null}})"), "ok:false");
}

TEST(ArgumentReader, ArgumentsThatAreNotAnObjectMissEveryKey) {
    // An array or null has no keys to look up, so the failure is the missing-key text and not a
    // type error about the whole argument value.
    EXPECT_EQ(read<bool>("[true]"), kPrefix + "command cmd missing required key v");
    EXPECT_EQ(read<bool>("null"), kPrefix + "command cmd missing required key v");
}

}  // namespace
