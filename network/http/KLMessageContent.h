// KLMessageContent: what one HTTP-shaped message says, as its reader fills it
// in from the input and as the message hands it out: the role and kind its
// start line gave, its header fields, the target's path and query, its body
// (the raw input while the message is read) and its form fields. The parts
// that most messages never use cost nothing until they are first written:
// the field map is made with the first field, the forms with the first query
// or form body read.
//
// Threads: kind and role are atomic and may be read anywhere; the rest
// belongs to whoever holds the owning message's header lock (or to the one
// thread that reads a message of its own, as a test or the fuzzer does).
#pragma once

#include "core/KLStringBuf.h"
#include "network/http/KLHTTPMessageBlock.h"
#include "network/http/KLMessageForms.h"
#include "network/http/KLProtocolTables.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>

struct KLMessageContent {
    explicit KLMessageContent(KLMessageKind messageKind) : kind(messageKind) {}
    KLMessageContent(const KLMessageContent&) = delete;
    KLMessageContent& operator=(const KLMessageContent&) = delete;

    std::atomic<KLMessageKind> kind;
    std::atomic<KLMessageRole> role{KLMessageRoleUndetermined};
    // Lower-case name to values; none until a field is entered. Shared with
    // the answers made to a request: its fields are complete once it is
    // delivered, so they read the same map.
    std::shared_ptr<KLHeaderFieldMap> fields;
    std::string path;
    std::string query;
    std::unique_ptr<KLStringBuf> body;
    // None until a query or a form body is read.
    std::unique_ptr<KLMessageForms> forms;

    // The body, created empty when there is none.
    KLStringBuf& bodyBuffer();
    // The field map, created empty when there is none.
    KLHeaderFieldMap& writableFields();
    // The field map; an empty one when none was made.
    const KLHeaderFieldMap& fieldMap() const;
    // The first value of a field, empty when absent.
    std::string field(const std::string& name) const;
    // The forms, created empty when there are none.
    KLMessageForms& writableForms();
    // The form blocks in arrival order (none without forms).
    const std::deque<KLHTTPMessageBlock>& formBlocks() const;
    // When a form field of that name exists, out becomes its body text.
    bool formField(const std::string& name, std::string& out) const;
};
