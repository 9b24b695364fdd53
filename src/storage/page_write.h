#pragma once
// A write as the page hands it in through storage_write: one text, which may cross in pieces (each page
// message carries at most about 1 Mi UTF-16 units) that the store puts together before it reads it.
//
//   <header>\n<body>
//   {"op":"set","key":K,"lone":[[offset,unit],...]}\n<the text>     lone (optional): halves of
//                                                                    characters the text held, in UTF-16
//                                                                    units; U+FFFD stands in their place
//   {"op":"remove","key":K}\n
//   {"op":"records","key":K,"replace":B,"put":P,"remove":R,"order":O,"place":L}\n
//        then P times <id>\n<record's text>\n, R times <id>\n, O times <id>\n (O = -1: the order is
//        unchanged), L times <id>\n<id before it>\n (an empty line for the front; "place" may be left
//        out when L = 0, and is 0 when O >= 0): a new or moved row and the row it now follows, made in
//        the order given. Ids are the JSON texts of the records' ids and records are JSON.stringify's
//        texts: neither holds a line break.
// Every count and offset is checked against the text before anything is set aside for it: the counts
// together are the body's lines, and each half of a character stands at a U+FFFD of the text, in order.
#include <stdexcept>
#include <string>

#include "storage/database.h"

namespace storage {

class BadWrite : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The change the text stands for; throws BadWrite naming what is wrong with it.
Change read_page_write(std::string text);

}  // namespace storage
