// One-pointer views through which handlers read the host's records. Built by notify, they
// own nothing and live for one handler call.
#pragma once

#include <cstdint>

#include "vexa/dotted_message.h"
#include "vexa/records.h"
#include "vexa/vexa_string.h"

// Name and value come from the message that the record points to, so each of those getters follows
// two pointers without a null check; record and message must both be set.
class control_event {
 public:
  explicit control_event(const control_event_record* record) : record_(record) {}
  vexa_string panel() const { return vexa_string(record_->panel); }
  vexa_string control() const { return vexa_string(record_->control); }
  vexa_string name() const { return vexa_string(record_->message->name); }
  vexa_string value() const { return vexa_string(record_->message->value); }

 private:
  const control_event_record* record_;
};

// A plain read of the record. The text getter starts at the record's own array, so the text must
// end in a NUL within it.
class revertive_event {
 public:
  explicit revertive_event(const revertive_record* record) : record_(record) {}
  int device() const { return record_->device; }
  int index() const { return record_->index; }
  int value() const { return record_->value; }
  vexa_string text() const { return vexa_string(record_->text); }

 private:
  const revertive_record* record_;
};

// Wraps a message that dispatch parses into a local, not a host record, so the view is dead once
// the query case ends.
class query_event {
 public:
  explicit query_event(const dotted_message* message) : message_(message) {}
  vexa_string name() const { return vexa_string(message_->name); }
  vexa_string value() const { return vexa_string(message_->value); }

 private:
  const dotted_message* message_;
};

// Carries the pointer without offering a getter; the attribute keeps the unread field from raising
// a warning.
class record_event {
 public:
  explicit record_event(const void* record) : record_(record) {}

 private:
  [[maybe_unused]] const void* record_;
};
