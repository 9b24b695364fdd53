/*
 * Each answer claims the shared answered flag with exchange(true), so only the first resolve or
 * reject across all copies of a Reply, on any thread, reaches send. The flag is set even when send
 * is empty, and answered() then reports true.
 */
#include "shell/reply.h"

namespace shell {

Reply make_reply(std::function<void(ReplyOutcome)> send) {
    return Reply(std::make_shared<Reply::State>(std::move(send)));
}

void Reply::resolve(Json value) const {
    if (!s_ || s_->answered.exchange(true)) return;
    if (s_->send) s_->send(ReplyOutcome(std::in_place_index<0>, std::move(value)));
}

void Reply::resolve(JsonText value) const {
    if (!s_ || s_->answered.exchange(true)) return;
    if (s_->send) s_->send(ReplyOutcome(std::in_place_index<2>, std::move(value)));
}

void Reply::reject(std::string message) const {
    if (!s_ || s_->answered.exchange(true)) return;
    if (s_->send) s_->send(ReplyOutcome(std::in_place_index<1>, ReplyError{std::move(message)}));
}

bool Reply::answered() const { return s_ && s_->answered.load(); }

}  // namespace shell
