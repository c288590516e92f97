// The 3270 data-stream interpreter: a record's command, its write control character and its
// orders acted out on a screen image, as a terminal does. No I/O and no telnet: the record layer
// (receiver3270.cpp) hands it the bytes of each record with the telnet doublings undone, and
// hears through OrderEvents what the image does not keep (the characters in the order they are
// written, the cursor, the keyboard, the read commands).
#pragma once

#include <cstdint>
#include <span>

#include "screen_image.h"

namespace zel {

// What the interpreter reports besides what it writes to the image, in stream order, each as it
// happens (so a report sees the image as that byte of the stream left it).
class OrderEvents {
 public:
  // How the characters of a write show.
  enum class Shown : uint8_t {
    Base,     // characters of the base set, shown
    Graphic,  // characters of the graphic set (Graphic Escape or Set Attribute), shown
    Blank,    // positions shown blank: a field attribute, or characters of a non-display field
  };
  enum class Read : uint8_t { Buffer, Modified, ModifiedAll };

  virtual ~OrderEvents() = default;
  // Characters went to the positions from `address` on, all in one row: the run ends at the
  // row's last column at the latest. The address may lie beyond the screen (a host may set any
  // 14-bit address; the image leaves such positions out), and a row there is still a row.
  virtual void wrote(int32_t address, std::span<const uint8_t> codes, Shown shown) = 0;
  // The write position left the row it was in: its last column was written, another row was
  // addressed, or the screen is about to be erased (the image still shows it).
  virtual void leftRow() = 0;
  // The cursor was placed at this address (always inside the screen).
  virtual void cursorPlaced(int32_t address) = 0;
  // The record restores the keyboard when it ends.
  virtual void keyboardRestored() = 0;
  // A read command: the terminal answers from the image as it stands now. The rest of the
  // record is dropped.
  virtual void readAsked(Read read) = 0;
  // A Read Partition Query (or Query List) for the terminal's own partition.
  virtual void queryAsked() = 0;
};

// One interpreter per session. The address where the next character goes is kept from record
// to record, as a terminal keeps it; nothing is allocated.
class Orders3270 {
 public:
  // Text written at the cursor as an unformatted screen shows it: SSCP-LU text (EBCDIC, NL the
  // new line) or NVT text (ASCII, CR and LF).
  enum class Text : uint8_t { Sscp, Nvt };

  // `image` and `events` must outlive the interpreter.
  Orders3270(ScreenImage& image, OrderEvents& events) : image_(image), events_(events) {}

  // A record of the 3270 data stream begins: its first byte is its command. Bytes that name no
  // command are taken as the data of a write, so a record whose command was lost still shows
  // its text.
  void startRecord();
  // A record of text begins, written from the cursor on.
  void startText(Text text);
  // Whether the interpreter waits for a record's first byte.
  bool atRecordStart() const { return state_ == State::Command; }
  // Acts out the bytes of the current record; any split gives the same image and events.
  void feed(std::span<const uint8_t> bytes);
  // A text record ended: the cursor goes where its text stopped.
  void endText();
  // Whether the current record's first byte named no command (see startRecord).
  bool unknownCommand() const { return unknownCommand_; }

  // The screen is erased to the default size (a BIND-IMAGE or UNBIND), the address and the
  // cursor go to 0.
  void eraseToDefault();
  // The operator's CLEAR erased the image: the next character goes to position 0 of the blank,
  // unformatted screen, with default character attributes.
  void cleared();

 private:
  enum class State {
    Command,
    WriteControl,
    Data,
    GraphicEscape,
    Address1,
    Address2,
    FieldAttribute,
    AttributeType,
    AttributeValue,
    PairCount,
    PairType,
    PairValue,
    RepeatChar,
    RepeatGraphicEscape,
    Skip,
    FieldLength1,
    FieldLength2,
    FieldId,
    FieldBody,
    ReadPartitionId,
    ReadPartitionType,
    SscpText,
    NvtText,
  };

  void step(uint8_t b);
  void recordCommand(uint8_t b);
  void order(uint8_t b);
  void addressed(int32_t address);
  void attributePair(uint8_t type, uint8_t value);
  void endPairs();
  void eraseWrite(bool alternate);
  void placeCursor(int32_t address);
  void programTab();
  void repeat(uint8_t code, bool graphic);
  void text(uint8_t code);
  // A character at the current address, into the image and reported.
  void put(uint8_t code, bool graphic);
  // Places a run of character bytes (every order is below 0x40) up to the end of the row, as
  // put() would one by one; returns the first byte not placed.
  const uint8_t* placeRun(const uint8_t* next, const uint8_t* end);
  // `count` positions from the current address were written and reported: the address moves
  // past them, and when they end the row the row is left (and an address beyond the screen's
  // end wraps to 0).
  void advance(int32_t count);
  void moveTo(int32_t address);
  // Whether the current address lies in a non-display field: set by the orders that start or
  // change a field there, otherwise looked up in the image when a character needs it (after a
  // move, most often a field starts before any character comes).
  void setHidden(uint8_t fieldAttribute) {
    hidden_ = attribute::isNonDisplay(fieldAttribute);
    hiddenKnown_ = true;
  }
  bool hidden() {
    if (!hiddenKnown_) setHidden(image_.attributeOf(address_));
    return hidden_;
  }
  int32_t columns() const { return image_.size().columns; }

  ScreenImage& image_;
  OrderEvents& events_;
  State state_ = State::Command;
  bool unknownCommand_ = false;
  int32_t address_ = 0;       // where the next character goes; kept from record to record
  uint8_t addressOrder_ = 0;  // the order whose address is being read
  uint8_t firstAddressByte_ = 0;
  int32_t stopAddress_ = 0;       // Repeat to Address's
  bool afterOrder_ = true;        // nothing but commands and orders since the last character
  bool hidden_ = false;           // the current address lies in a non-display field...
  bool hiddenKnown_ = true;       // ...as far as known: false after a move
  Extended characterAttributes_;  // set by Set Attribute for the characters that follow
  uint8_t attributeType_ = 0;
  bool startsField_ = false;  // the pairs belong to Start Field Extended, not Modify Field
  int32_t pairs_ = 0;         // attribute pairs still to read
  uint8_t fieldAttribute_ = 0;
  Extended fieldExtended_;
  int32_t fieldLeft_ = 0;    // bytes of the current structured field still to skip
  uint8_t partitionId_ = 0;  // of the Read Partition being read
};

}  // namespace zel
