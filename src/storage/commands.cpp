#include "storage/commands.h"

#include <string>
#include <utility>

#include "host/host.h"
#include "storage/store.h"

namespace storage {
namespace {

// An argument's text, moved out of the call (a library may be megabytes); the reader's failure texts.
std::string take_text(host::Call& call, std::string_view key) {
    auto it = call.args.find(key);
    if (it == call.args.end() || !it->is_string()) return call.arg<std::string>(key);  // throws
    return std::move(it->get_ref<std::string&>());
}

void storage_load(host::Call call, host::Answer answer) { call.host.state<Store>().load(std::move(answer)); }

void storage_set_item(host::Call call, host::Answer answer) {
    std::string key = take_text(call, "key");
    std::string value = take_text(call, "value");
    call.host.state<Store>().write(Write{std::move(key), std::move(value)}, std::move(answer));
}

void storage_remove_item(host::Call call, host::Answer answer) {
    std::string key = take_text(call, "key");
    call.host.state<Store>().write(Write{std::move(key), std::nullopt}, std::move(answer));
}

void storage_wait_saved(host::Call call, host::Answer answer) {
    call.host.state<Store>().wait_saved(std::move(answer));
}

void storage_notice_shown(host::Call call, host::Answer answer) {
    const auto id = call.arg<std::int64_t>("id");
    call.host.state<Store>().notice_shown(id, std::move(answer));
}

// A piece's place in its write: {part, parts, write}, or the whole write in one piece when they are absent.
std::size_t piece_number(const host::Call& call, std::string_view key, std::size_t absent) {
    if (!call.args.contains(key)) return absent;
    const auto n = call.arg<std::int64_t>(key);
    if (n < 0)
        throw host::ArgumentError("invalid args `" + std::string(key) + "` for command `" + call.command +
                                  "`: a negative number");
    return static_cast<std::size_t>(n);
}

void storage_write(host::Call call, host::Answer answer) {
    Piece piece;
    piece.part = piece_number(call, "part", 0);
    piece.parts = piece_number(call, "parts", 1);
    if (piece.part >= piece.parts) {
        answer(host::CommandError{"invalid args `part` for command `storage_write`: not below parts"});
        return;
    }
    // A write in pieces is named by the page, so that a piece continues only its own write.
    if (piece.parts > 1) piece.write = call.arg<std::int64_t>("write");
    std::string text = take_text(call, "text");
    call.host.state<Store>().write_piece(std::move(text), piece, std::move(answer));
}

}  // namespace

std::span<const host::CommandRow> command_rows() {
    static constexpr host::CommandRow kRows[] = {
        {"storage_load", nullptr, nullptr, storage_load},
        {"storage_set_item", nullptr, nullptr, storage_set_item},
        {"storage_remove_item", nullptr, nullptr, storage_remove_item},
        {"storage_wait_saved", nullptr, nullptr, storage_wait_saved},
        {"storage_notice_shown", nullptr, nullptr, storage_notice_shown},
        {"storage_write", nullptr, nullptr, storage_write},
    };
    return kRows;
}

void open(host::Host& host) { host.state<Store>(); }

void close(host::Host& host) { host.state<Store>().close(); }

}  // namespace storage
