// The stack message codec: one walk over the layout tables, driven by an operation that
// decodes, encodes or lists the record's fields.
//
// Decoding reads outside input (every process that opens the stack device writes messages the
// stack decodes). Its one gate is the header check in DecodeMessage; behind it every read goes
// through a bounded cursor over the current level (the message, or the nested structure being
// decoded), so no read passes the message's Length, which itself lies within the buffer.
#include <cstring>

#include "drivers/stack/msg/btmsg_tables.h"
#include "platform/base/byteorder.h"

namespace btmsg {
namespace {

constexpr uint32_t kHeaderBytes = 8;
constexpr uint32_t kMaxStructLength = 0xFFFF;

uint8_t* FieldAt(BtMsgRecord& r, const Element& e) {
    return reinterpret_cast<uint8_t*>(&r) + e.field;
}
const uint8_t* FieldAt(const BtMsgRecord& r, const Element& e) {
    return reinterpret_cast<const uint8_t*>(&r) + e.field;
}

// 0x1001..0x1004: the value of this kind does not fit.
uint16_t ValueDoesNotFit(uint8_t kind) {
    return static_cast<uint16_t>(kByteDoesNotFit + kind - BtKindByte);
}

// A parameter's value in the wire's byte order, typed by its width.
template <class T>
T ReadWire(const uint8_t* p) {
    if constexpr (sizeof(T) == 1) {
        return *p;
    } else if constexpr (sizeof(T) == 2) {
        return zeq::ReadLe16(p);
    } else if constexpr (sizeof(T) == 4) {
        return zeq::ReadLe32(p);
    } else {
        return zeq::ReadLe64(p);
    }
}

template <class T>
void WriteWire(uint8_t* p, T v) {
    if constexpr (sizeof(T) == 1) {
        *p = v;
    } else if constexpr (sizeof(T) == 2) {
        zeq::WriteLe16(p, v);
    } else if constexpr (sizeof(T) == 4) {
        zeq::WriteLe32(p, v);
    } else {
        zeq::WriteLe64(p, v);
    }
}

template <class T>
T LoadTyped(const uint8_t* field) {
    T v;
    std::memcpy(&v, field, sizeof v);
    return v;
}

// Every bit of a static object starts zero, union members and padding included. Copying it
// clears a record in a few wide moves where a memset becomes a slow string instruction.
const BtMsgRecord kClearedRecord{};

void Clear(BtMsgRecord& r) {
    std::memcpy(&r, &kClearedRecord, sizeof r);
}

// A read-only window over [pos, end) of a message. Every read checks the bytes that remain.
struct Cursor {
    const uint8_t* msg;
    size_t pos;
    size_t end;

    size_t Remaining() const { return end - pos; }

    // The structure at pos: its length prefix and contents lie within the window. Answers the
    // prefix size and the content length; false when either passes the end.
    bool PeekStruct(uint32_t* prefix, uint32_t* length) const {
        if (Remaining() < 1) {
            return false;
        }
        if (msg[pos] != 0xFF) {
            *prefix = 1;
            *length = msg[pos];
        } else {
            if (Remaining() < 3) {
                return false;
            }
            *prefix = 3;
            *length = zeq::ReadLe16(msg + pos + 1);
        }
        return *length <= Remaining() - *prefix;
    }

    // Skips one whole structure; false (cursor unmoved) when it does not lie within the window.
    bool SkipStruct() {
        uint32_t prefix, length;
        if (!PeekStruct(&prefix, &length)) {
            return false;
        }
        pos += prefix + length;
        return true;
    }

    bool Skip(uint32_t n) {
        if (Remaining() < n) {
            return false;
        }
        pos += n;
        return true;
    }
};

// ---------------------------------------------------------------- the walk

// Walks one layout at `level` and, through Op, the structures nested in it. Op provides:
//   bool LevelEnded()                      the data of this level has ended (decode)
//   uint16_t Value<T>(e, level)            a byte, word, dword or qword parameter, T its type
//   uint16_t Struct(e, level)              a struct parameter
//   uint16_t BeginNested(e, level, nest, descend)  a nested parameter; descend when present
//   void OnLayout(e, level, inner)         the layout chosen for the present nested parameter
//   uint16_t EndNested(e, level, nest)     after the nested layout
// The level stack is this recursion: at most three levels deep, as no row rule exists below
// level 2.
template <class Op>
uint16_t Walk(Op& op, const BtMsgRecord& r, unsigned level, const Layout& layout) {
    unsigned nested = 0;  // nested parameters met so far in this layout
    for (const Element* e = layout.elements; e->kind != BtKindEnd; ++e) {
        if (op.LevelEnded()) {
            return kDataEnded;
        }
        uint16_t code;
        switch (e->kind) {
            case BtKindByte:
                code = op.template Value<uint8_t>(*e, level);
                break;
            case BtKindWord:
                code = op.template Value<uint16_t>(*e, level);
                break;
            case BtKindDword:
                code = op.template Value<uint32_t>(*e, level);
                break;
            case BtKindQword:
                code = op.template Value<uint64_t>(*e, level);
                break;
            case BtKindStruct:
                code = op.Struct(*e, level);
                break;
            case BtKindNested: {
                ++nested;
                typename Op::Nest nest{};
                bool descend = false;
                code = op.BeginNested(*e, level, nest, descend);
                if (code != kOk || !descend) {
                    break;
                }
                const Layout* inner = nullptr;
                code = NestedLayout(r, level + 1, nested, &inner);
                if (code != kOk) {
                    break;
                }
                op.OnLayout(*e, level, *inner);
                code = Walk(op, r, level + 1, *inner);
                if (code != kOk && code != kDataEnded) {
                    break;
                }
                code = op.EndNested(*e, level, nest);
                break;
            }
            default:
                code = kKind7DoesNotFit;
                break;
        }
        if (code != kOk) {
            return code;
        }
    }
    return kOk;
}

// ---------------------------------------------------------------- decode

class DecodeOp {
public:
    struct Nest {
        size_t end;  // the enclosing level's end
    };

    DecodeOp(BtMsgRecord& r, const uint8_t* msg, uint32_t length)
        : r_(r), c_{msg, kHeaderBytes, length} {}

    bool LevelEnded() const { return c_.Remaining() == 0; }

    template <class T>
    uint16_t Value(const Element& e, unsigned) {
        if (c_.Remaining() < sizeof(T)) {
            return ValueDoesNotFit(e.kind);
        }
        Set<T>(e, ReadWire<T>(c_.msg + c_.pos));
        c_.pos += sizeof(T);
        return kOk;
    }

    uint16_t Struct(const Element& e, unsigned) {
        const uint8_t* at = c_.msg + c_.pos;
        if (!c_.SkipStruct()) {
            return kStructDoesNotFit;
        }
        Set<BtStruct>(e, at);
        return kOk;
    }

    uint16_t BeginNested(const Element& e, unsigned, Nest& nest, bool& descend) {
        uint32_t prefix, length;
        if (!c_.PeekStruct(&prefix, &length)) {
            return kNestedDoesNotFit;
        }
        Set<uint32_t>(e, length == 0 ? 1 : 0);
        c_.pos += prefix;
        descend = length != 0;
        if (descend) {  // the nested level ends with the structure
            nest.end = c_.end;
            c_.end = c_.pos + length;
        }
        return kOk;
    }

    void OnLayout(const Element&, unsigned, const Layout&) {}

    uint16_t EndNested(const Element&, unsigned, Nest& nest) {
        // Contents beyond the nested layout are skipped.
        c_.pos = c_.end;
        c_.end = nest.end;
        return kOk;
    }

private:
    // Stores the field as its own type (the tables give each element its field's type): unlike
    // a byte copy such a store cannot alias the cursor, which then stays in registers from one
    // parameter to the next.
    template <class T>
    void Set(const Element& e, T v) {
        *reinterpret_cast<T*>(FieldAt(r_, e)) = v;
    }

    BtMsgRecord& r_;
    Cursor c_;
};

// Values that choose layouts are read ahead of the walk, each within its own structure: the
// FACILITY selector (raw or structured message), the Lower Layer Settings of a Service
// Description and the Profile of an SDP Server request. Sets the raw parameter reference of a
// structured FACILITY function to the whole parameter structure.
void ReadAhead(BtMsgRecord& r, const uint8_t* msg, uint32_t length) {
    Cursor c{msg, kHeaderBytes, length};
    if (r.Command == BT_CONNECT && (r.Subcommand == BT_REQ || r.Subcommand == BT_RESP)) {
        BtServiceDescription* sd;
        if (r.Subcommand == BT_REQ) {
            // Address word, (CIPValue) and four structs precede the Service Description.
            if (!c.Skip(4 + 2)) {
                return;
            }
            for (int i = 0; i < 4; ++i) {
                if (!c.SkipStruct()) {
                    return;
                }
            }
            sd = &r.ConnectReq.ServiceDescription;
        } else {
            if (!c.Skip(4 + 2)) {  // address word, Reject
                return;
            }
            sd = &r.ConnectResp.ServiceDescription;
        }
        uint32_t prefix, n;
        if (c.PeekStruct(&prefix, &n) && n >= 2) {
            sd->LowerLayerSettings = zeq::ReadLe16(msg + c.pos + prefix);
        }
        return;
    }
    if (r.Command != BT_FACILITY) {
        return;
    }
    const uint32_t selector_at = r.Subcommand == BT_CONF ? 14 : 12;  // after Info in a CONF
    if (!c.Skip(selector_at - kHeaderBytes) || c.Remaining() < 2) {
        return;
    }
    r.FacilitySelector = zeq::ReadLe16(msg + c.pos);
    c.pos += 2;
    uint32_t prefix, n;
    if (!FacilityStructured(r.FacilitySelector) || !c.PeekStruct(&prefix, &n)) {
        return;
    }
    if (r.FacilitySelector == BT_FAC_SDP_SERVER && r.Subcommand == BT_REQ && n >= 4) {
        r.FacDepParams.SdpServer.Profile = zeq::ReadLe16(msg + c.pos + prefix + 2);
    }
#if !BTMSG_SERVICE_DECODE
    if (FacilityDefined(r.FacilitySelector, r.Subcommand)) {
        BtStruct whole = msg + c.pos;
        switch (r.Subcommand) {
            case BT_REQ:
                r.FacilityReqParam = whole;
                break;
            case BT_CONF:
                r.FacilityConfParam = whole;
                break;
            case BT_IND:
                r.FacilityIndParam = whole;
                break;
            case BT_RESP:
                r.FacilityRespParam = whole;
                break;
        }
    }
#endif
}

uint16_t DecodeMessage(BtMsgRecord& r, const uint8_t* msg, uint32_t size) {
    // The gate: the header lies within the buffer and the message's Length covers the header
    // and lies within the buffer too. Nothing behind it reads past Length.
    if (size < kHeaderBytes) {
        return kBadLength;
    }
    const uint16_t length = zeq::ReadLe16(msg);
    if (length < kHeaderBytes || length > size) {
        return kBadLength;
    }
    Clear(r);
    r.Length = length;
    r.ApplID = zeq::ReadLe16(msg + 2);
    r.Command = msg[4];
    r.Subcommand = msg[5];
    r.MessageNumber = zeq::ReadLe16(msg + 6);
    ReadAhead(r, msg, length);
    if (!CommandAccepted(r.Command, r.Subcommand)) {
        return kNotAccepted;
    }
    const Layout* layout = nullptr;
    const uint16_t code = MessageLayout(r, &layout);
    if (code != kOk) {
        return code;
    }
    DecodeOp op(r, msg, length);
    return Walk(op, r, 0, *layout);
}

// ---------------------------------------------------------------- encode

class EncodeOp {
public:
    struct Nest {
        uint32_t length_at;  // the reserved length byte
    };

    EncodeOp(const BtMsgRecord& r, uint8_t* buf, uint32_t size) : r_(r), buf_(buf), size_(size) {}

    uint32_t Written() const { return pos_; }

    bool LevelEnded() const { return false; }

    template <class T>
    uint16_t Value(const Element& e, unsigned) {
        if (Room() < sizeof(T)) {
            return ValueDoesNotFit(e.kind);
        }
        WriteWire(buf_ + pos_, LoadTyped<T>(FieldAt(r_, e)));
        pos_ += sizeof(T);
        return kOk;
    }

    uint16_t Struct(const Element& e, unsigned) {
        const BtStruct s = LoadTyped<BtStruct>(FieldAt(r_, e));
        if (s == nullptr) {
            return PutEmpty(kStructDoesNotFit);
        }
        uint16_t length;
        const uint8_t* contents = Bt_ReadStructLen(s, &length);
        const uint32_t total = static_cast<uint32_t>(contents - s) + length;
        if (Room() < total) {
            return kStructDoesNotFit;
        }
        std::memcpy(buf_ + pos_, s, total);
        pos_ += total;
        return kOk;
    }

    uint16_t BeginNested(const Element& e, unsigned, Nest& nest, bool& descend) {
        if (LoadTyped<uint32_t>(FieldAt(r_, e)) != 0) {
            return PutEmpty(kNestedDoesNotFit);
        }
        if (Room() < 1) {
            return kNestedDoesNotFit;
        }
        nest.length_at = pos_++;
        descend = true;
        return kOk;
    }

    void OnLayout(const Element&, unsigned, const Layout&) {}

    // Writes the contents' length into the reserved byte; from 255 bytes on, the contents move
    // two bytes on to make room for the 0xFF form.
    uint16_t EndNested(const Element&, unsigned, Nest& nest) {
        const uint32_t contents_at = nest.length_at + 1;
        const uint32_t length = pos_ - contents_at;
        if (length < 0xFF) {
            buf_[nest.length_at] = static_cast<uint8_t>(length);
            return kOk;
        }
        if (length > kMaxStructLength || Room() < 2) {
            return kNestedDoesNotFit;
        }
        std::memmove(buf_ + contents_at + 2, buf_ + contents_at, length);
        buf_[nest.length_at] = 0xFF;
        zeq::WriteLe16(buf_ + contents_at, static_cast<uint16_t>(length));
        pos_ += 2;
        return kOk;
    }

private:
    uint32_t Room() const { return pos_ <= size_ ? size_ - pos_ : 0; }

    uint16_t PutEmpty(uint16_t does_not_fit) {
        if (Room() < 1) {
            return does_not_fit;
        }
        buf_[pos_++] = 0;
        return kOk;
    }

    const BtMsgRecord& r_;
    uint8_t* buf_;
    uint32_t size_;
    uint32_t pos_ = kHeaderBytes;
};

bool FacilityEncodable(uint16_t selector, uint8_t subcommand) {
    return FacilityDefined(selector, subcommand) || FacilityRaw(selector);
}

uint16_t EncodeMessage(const BtMsgRecord& r, uint8_t* buf, uint32_t size) {
    if (!CommandAccepted(r.Command, r.Subcommand) ||
        (r.Command == BT_FACILITY && !FacilityEncodable(r.FacilitySelector, r.Subcommand))) {
        return kNotAccepted;
    }
    const Layout* layout = nullptr;
    uint16_t code = MessageLayout(r, &layout);
    if (code != kOk) {
        return code;
    }
    EncodeOp op(r, buf, size);
    code = Walk(op, r, 0, *layout);
    if (code != kOk) {
        return code;
    }
    const uint32_t length = op.Written();
    if (length > size || length > 0xFFFF) {
        return kBadLength;
    }
    zeq::WriteLe16(buf, static_cast<uint16_t>(length));
    zeq::WriteLe16(buf + 2, r.ApplID);
    buf[4] = r.Command;
    buf[5] = r.Subcommand;
    zeq::WriteLe16(buf + 6, r.MessageNumber);
    return kOk;
}

// ---------------------------------------------------------------- visit

class VisitOp {
public:
    struct Nest {};

    VisitOp(const BtMsgRecord& r, BtMsgFieldVisitor visitor, void* context)
        : r_(r), visitor_(visitor), context_(context) {}

    bool LevelEnded() const { return false; }

    template <class T>
    uint16_t Value(const Element& e, unsigned level) {
        BtMsgField f = Field(BtMsgFieldEvent::Value, e, level);
        f.Value = LoadTyped<T>(FieldAt(r_, e));
        visitor_(context_, f);
        return kOk;
    }

    uint16_t Struct(const Element& e, unsigned level) {
        BtMsgField f = Field(BtMsgFieldEvent::Struct, e, level);
        f.Struct = LoadTyped<BtStruct>(FieldAt(r_, e));
        visitor_(context_, f);
        return kOk;
    }

    uint16_t BeginNested(const Element& e, unsigned level, Nest&, bool& descend) {
        const uint64_t flag = LoadTyped<uint32_t>(FieldAt(r_, e));
        descend = flag == 0;
        if (!descend) {
            BtMsgField f = Field(BtMsgFieldEvent::NestedEmpty, e, level);
            f.Value = flag;
            visitor_(context_, f);
        }
        return kOk;
    }

    void OnLayout(const Element& e, unsigned level, const Layout& inner) {
        BtMsgField f = Field(BtMsgFieldEvent::NestedBegin, e, level);
        f.Layout = inner.name;
        visitor_(context_, f);
    }

    uint16_t EndNested(const Element& e, unsigned level, Nest&) {
        visitor_(context_, Field(BtMsgFieldEvent::NestedEnd, e, level));
        return kOk;
    }

private:
    static BtMsgField Field(BtMsgFieldEvent event, const Element& e, unsigned level) {
        BtMsgField f{};
        f.Event = event;
        f.Level = static_cast<uint8_t>(level);
        f.Kind = e.kind;
        f.Name = e.name;
        return f;
    }

    const BtMsgRecord& r_;
    BtMsgFieldVisitor visitor_;
    void* context_;
};

}  // namespace
}  // namespace btmsg

using namespace btmsg;

int BtMsg_Init(BtMsgRecord* record, uint16_t appl_id, uint8_t command, uint8_t subcommand,
               uint16_t message_number, uint32_t address, const uint32_t* block,
               uint32_t block_words) {
    if (record == nullptr) {
        return 1;
    }
    BtMsgRecord& r = *record;
    Clear(r);
    r.ApplID = appl_id;
    r.Command = command;
    r.Subcommand = subcommand;
    r.MessageNumber = message_number;
    r.Address = address;
    if (block != nullptr && block_words >= 1) {
        const auto first = static_cast<uint16_t>(block[0]);
        if (command == BT_CONNECT && subcommand == BT_REQ) {
            r.ConnectReq.ServiceDescription.LowerLayerSettings = first;
        } else if (command == BT_CONNECT && subcommand == BT_RESP) {
            r.ConnectResp.ServiceDescription.LowerLayerSettings = first;
        } else if (command == BT_FACILITY) {
            r.FacilitySelector = first;
            if (first == BT_FAC_SDP_SERVER && subcommand == BT_REQ && block_words >= 2) {
                r.FacDepParams.SdpServer.Profile = static_cast<uint16_t>(block[1]);
            }
        }
    }
    if (command == BT_FACILITY && !FacilityEncodable(r.FacilitySelector, subcommand)) {
        return 1;
    }
    return 0;
}

BtInfo BtMsg_Encode(const BtMsgRecord* record, uint8_t* buffer, uint32_t buffer_size) {
    if (record == nullptr || buffer == nullptr || buffer_size == 0) {
        return BT_INFO_BAD_ARGUMENT;
    }
    return MapOutcome(EncodeMessage(*record, buffer, buffer_size));
}

BtInfo BtMsg_Decode(BtMsgRecord* record, const uint8_t* message, uint32_t buffer_size) {
    if (record == nullptr || message == nullptr || buffer_size == 0) {
        return BT_INFO_BAD_ARGUMENT;
    }
    return MapOutcome(DecodeMessage(*record, message, buffer_size));
}

uint32_t Bt_StructSize(uint32_t length) {
    return length < 0xFF ? length + 1 : length + 3;
}

const uint8_t* Bt_ReadStructLen(BtStruct structure, uint16_t* length) {
    if (structure == nullptr) {
        *length = 0;
        return nullptr;
    }
    if (structure[0] != 0xFF) {
        *length = structure[0];
        return structure + 1;
    }
    *length = zeq::ReadLe16(structure + 1);
    return structure + 3;
}

bool BtMsg_IsEmptyStruct(BtStruct structure) {
    return structure == nullptr || structure[0] == 0 ||
           (structure[0] == 0xFF && zeq::ReadLe16(structure + 1) == 0);
}

const char* BtMsg_MessageName(const BtMsgRecord* record) {
    const Layout* layout = nullptr;
    if (record == nullptr || !CommandAccepted(record->Command, record->Subcommand) ||
        MessageLayout(*record, &layout) != kOk) {
        return nullptr;
    }
    return layout->name;
}

BtInfo BtMsg_Visit(const BtMsgRecord* record, BtMsgFieldVisitor visitor, void* context) {
    if (record == nullptr || visitor == nullptr) {
        return BT_INFO_BAD_ARGUMENT;
    }
    const BtMsgRecord& r = *record;
    if (!CommandAccepted(r.Command, r.Subcommand)) {
        return MapOutcome(kNotAccepted);
    }
    const Layout* layout = nullptr;
    uint16_t code = MessageLayout(r, &layout);
    if (code == kOk) {
        VisitOp op(r, visitor, context);
        code = Walk(op, r, 0, *layout);
    }
    return MapOutcome(code);
}
