#pragma once
// The page's storage as host commands. They are the host's own, not among the program's 35 commands:
// the page's storage object (frontend core/hostStorage.ts) calls them in place of the web view's local
// storage.
//   storage_load          {}                    -> one text: every key and text, and notices of the start
//                                                  (load_answer.h)
//   storage_set_item      {key, value: text}    -> null once stored
//   storage_remove_item   {key}                 -> null once removed
//   storage_wait_saved    {}                    -> null once everything sent so far is on the disk (after
//                                                  failed writes: the store keeps trying on its own)
//   storage_notice_shown  {id}                  -> null; the start notice with this id is kept no longer
//   storage_write         {text, part, parts,   -> null once stored: a write as page_write.h spells it,
//                          write}                  whole or in pieces (part 0 .. parts - 1, in order,
//                                                  each with the number `write` the page gives that
//                                                  write; the pieces before the last are answered at
//                                                  once), at most WriteLimits (store.h)
// All of them are queued commands: they start in the order the page sends them and are answered when the
// store has done them, so the page never waits for a write and a failed one comes back as its error
// text ("写入本地存储失败 [<cause>]: ...", causes.h).
#include <span>

#include "host/command.h"

namespace storage {

// This folder's rows of the command table.
std::span<const host::CommandRow> command_rows();

// Starts opening the program's store (in the background; the first command waits for it).
void open(host::Host& host);
// Makes every write received so far and closes the store; later writes fail. At the program's end and
// before a restart.
void close(host::Host& host);

}  // namespace storage
