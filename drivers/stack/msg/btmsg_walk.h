#pragma once
// The codec's walk over one layout and the three operations that drive it: decode, encode and
// list the record's fields. Internal to BtMsgLib.
//
// The walk is a template over the layout's element array and over its context (the message, see
// the tables' Message<>), so every message gets its own walk in which each element's kind, record
// field and width are constants: the compiler turns a message, its nested structures included,
// into straight-line code. Where a nested parameter's layout is fixed by the message, the context
// names it at compile time; where a value read at run time chooses it (the FACILITY selector, the
// Lower Layer Settings, the SDP Server profile), the context switches over specialised walks.
//
// Decoding reads outside input. Its one gate is the header check in btmsg.cpp; behind it every
// read goes through the bounded cursor over the current level (the message, or the nested
// structure being decoded), so no read passes the message's Length.
#include <cstddef>
#include <cstring>
#include <utility>

#include "drivers/stack/msg/btmsg_record.h"
#include "drivers/stack/msg/btmsg_tables.h"
#include "platform/base/byteorder.h"

// The walk's steps are inlined into one function per message, so that the cursor stays in
// registers from the first parameter to the last. An unoptimised or sanitized build (the tests)
// leaves them to the compiler: forced into every message, they take minutes to compile there
// (the sanitizer's checks of every step grow with them) and gain nothing.
#if defined(__SANITIZE_ADDRESS__)
#define BTMSG_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BTMSG_SANITIZED 1
#endif
#endif
#if defined(__OPTIMIZE__) && !defined(BTMSG_SANITIZED)
#define BTMSG_INLINE [[gnu::always_inline]] inline
#else
#define BTMSG_INLINE inline
#endif

namespace btmsg {

inline constexpr uint32_t kHeaderBytes = 8;
inline constexpr uint32_t kMaxStructLength = 0xFFFF;
// Where the record's parameter area (the union of the messages' parameters) begins; the header
// part before it holds the fields every message shares.
inline constexpr size_t kParameterArea = offsetof(BtMsgRecord, ConnectReq);
// The empty flag of a FACILITY message's parameter structure (FacDepParams).
inline constexpr uint16_t kFacilityParameterField = offsetof(BtMsgRecord, FacDepParams);

// The record type an element of this kind codes as.
template <uint8_t Kind>
struct KindType;
template <>
struct KindType<BtKindByte> {
    using type = uint8_t;
};
template <>
struct KindType<BtKindWord> {
    using type = uint16_t;
};
template <>
struct KindType<BtKindDword> {
    using type = uint32_t;
};
template <>
struct KindType<BtKindQword> {
    using type = uint64_t;
};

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

// A copy of N bytes, loaded whole before it is stored.
template <size_t N>
struct Chunk {
    uint8_t bytes[N];

    BTMSG_INLINE static Chunk At(const uint8_t* p) {
        Chunk c;
        std::memcpy(c.bytes, p, N);
        return c;
    }
    BTMSG_INLINE void To(uint8_t* p) const { std::memcpy(p, bytes, N); }
};

// Copies the n bytes (n at least 1) of a structure as memmove does. Most structures are short
// (an address, a name): up to 32 bytes they take two loads of the same width, from the first and
// the last bytes (they may overlap), and two stores, inline; longer ones go to the library.
template <size_t N>
BTMSG_INLINE void CopyBothEnds(uint8_t* to, const uint8_t* from, uint32_t n) {
    const Chunk<N> head = Chunk<N>::At(from);
    const Chunk<N> tail = Chunk<N>::At(from + n - N);
    head.To(to);
    tail.To(to + n - N);
}

BTMSG_INLINE void CopyStruct(uint8_t* to, const uint8_t* from, uint32_t n) {
    if (n > 32) {
        std::memmove(to, from, n);
    } else if (n >= 16) {
        CopyBothEnds<16>(to, from, n);
    } else if (n >= 8) {
        CopyBothEnds<8>(to, from, n);
    } else if (n >= 4) {
        CopyBothEnds<4>(to, from, n);
    } else if (n >= 2) {
        CopyBothEnds<2>(to, from, n);
    } else {
        *to = *from;
    }
}

template <class T, uint16_t Field>
T Load(const BtMsgRecord& r) {
    T v;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&r) + Field, sizeof v);
    return v;
}

// A read-only window over [pos, end) of a message. Every read checks the bytes that remain.
struct Cursor {
    const uint8_t* msg;
    size_t pos;
    size_t end;

    size_t Remaining() const { return end - pos; }

    // The bytes of the structure at pos, its length prefix (1 or 3 bytes, in *prefix) included;
    // 0 when the prefix or the contents pass the end of the window.
    BTMSG_INLINE size_t StructSize(size_t* prefix) const {
        const size_t remaining = Remaining();
        if (remaining < 1) {
            return 0;
        }
        size_t size;
        if (msg[pos] != 0xFF) {
            *prefix = 1;
            size = 1 + size_t{msg[pos]};
        } else {
            if (remaining < 3) {
                return 0;
            }
            *prefix = 3;
            size = 3 + size_t{zeq::ReadLe16(msg + pos + 1)};
        }
        return size <= remaining ? size : 0;
    }
};

// 0x1001..0x1004: the value of this kind does not fit.
constexpr uint16_t ValueDoesNotFit(uint8_t kind) {
    return static_cast<uint16_t>(kByteDoesNotFit + kind - BtKindByte);
}

// ---------------------------------------------------------------- decode

class DecodeOp {
public:
    struct Nest {
        size_t end;  // the enclosing level's end
    };

    // whole: where a FACILITY message keeps its whole parameter structure, null where it does not.
    DecodeOp(BtMsgRecord& r, const uint8_t* msg, uint32_t length, BtStruct* whole)
        : r_(&r), c_{msg, kHeaderBytes, length}, whole_(whole) {}

    // The message's own parameter area is cleared before its walk (Span: the bytes its layouts
    // may fill), so what the wire lacks reads zero and nested structures read present.
    template <uint16_t Begin, uint16_t End>
    BTMSG_INLINE void EnterMessage() {
        if constexpr (End > Begin) {
            std::memcpy(Field(Begin), reinterpret_cast<const uint8_t*>(&kClearedRecord) + Begin,
                        End - Begin);
        }
    }

    template <class T, uint16_t Field_>
    BTMSG_INLINE uint16_t Value(const Element& e, unsigned level) {
        if (!Fits<sizeof(T)>()) {
            return Short(ValueDoesNotFit(e.kind));
        }
        FittingValue<T, Field_>(e, level);
        return kOk;
    }

    // N more bytes lie within the level.
    template <uint32_t N>
    BTMSG_INLINE bool Fits() const {
        return c_.Remaining() >= N;
    }

    // A value whose bytes Fits has found within the level.
    template <class T, uint16_t Field_>
    BTMSG_INLINE void FittingValue(const Element&, unsigned) {
        Set<T, Field_>(ReadWire<T>(c_.msg + c_.pos));
        c_.pos += sizeof(T);
    }

    template <uint16_t Field_>
    BTMSG_INLINE uint16_t Struct(const Element&, unsigned) {
        size_t prefix;
        const size_t size = c_.StructSize(&prefix);
        if (size == 0) {
            return Short(kStructDoesNotFit);
        }
        Set<BtStruct, Field_>(c_.msg + c_.pos);
        c_.pos += size;
        return kOk;
    }

    template <uint16_t Field_>
    BTMSG_INLINE uint16_t BeginNested(const Element&, unsigned, Nest& nest, bool& descend) {
        size_t prefix;
        const size_t size = c_.StructSize(&prefix);
        if (size == 0) {
            return Short(kNestedDoesNotFit);
        }
        if constexpr (Field_ == kFacilityParameterField) {
            if (whole_ != nullptr) {
                *whole_ = c_.msg + c_.pos;
            }
        }
        descend = size != prefix;
        Set<uint32_t, Field_>(descend ? 0 : 1);
        if (descend) {  // the nested level ends with the structure
            nest.end = c_.end;
            c_.end = c_.pos + size;
        }
        c_.pos += prefix;
        return kOk;
    }

    void OnLayout(const Element&, unsigned, const Layout&) {}

    BTMSG_INLINE uint16_t EndNested(const Element&, unsigned, Nest& nest) {
        // Contents beyond the nested layout are skipped.
        c_.pos = c_.end;
        c_.end = nest.end;
        return kOk;
    }

private:
    uint8_t* Field(uint16_t at) { return reinterpret_cast<uint8_t*>(r_) + at; }

    // A parameter that does not fit: where the level's data has ended before it, the level has
    // simply ended (success), else the parameter is cut.
    uint16_t Short(uint16_t does_not_fit) const {
        return c_.Remaining() == 0 ? uint16_t{kDataEnded} : does_not_fit;
    }

    // Stores the field as its own type (the tables give each element its field's type): unlike
    // a byte copy such a store cannot alias the cursor, which then stays in registers from one
    // parameter to the next.
    template <class T, uint16_t Field_>
    void Set(T v) {
        *reinterpret_cast<T*>(Field(Field_)) = v;
    }

    BtMsgRecord* r_;  // pointers, not references: the walk copies its operation
    Cursor c_;
    BtStruct* whole_;
};

// ---------------------------------------------------------------- encode

class EncodeOp {
public:
    struct Nest {
        uint32_t length_at;  // the reserved length byte
    };

    EncodeOp(const BtMsgRecord& r, uint8_t* buf, uint32_t size) : r_(&r), buf_(buf), size_(size) {}

    uint32_t Written() const { return pos_; }

    template <class T, uint16_t Field>
    BTMSG_INLINE uint16_t Value(const Element& e, unsigned level) {
        if (!Fits<sizeof(T)>()) {
            return ValueDoesNotFit(e.kind);
        }
        FittingValue<T, Field>(e, level);
        return kOk;
    }

    // The buffer has room for N more bytes.
    template <uint32_t N>
    BTMSG_INLINE bool Fits() const {
        return Room() >= N;
    }

    // A value for which Fits has found room.
    template <class T, uint16_t Field>
    BTMSG_INLINE void FittingValue(const Element&, unsigned) {
        WriteWire(buf_ + pos_, Load<T, Field>(*r_));
        pos_ += sizeof(T);
    }

    template <uint16_t Field>
    BTMSG_INLINE uint16_t Struct(const Element&, unsigned) {
        const BtStruct s = Load<BtStruct, Field>(*r_);
        if (s == nullptr) {
            return PutEmpty(kStructDoesNotFit);
        }
        const uint32_t total = s[0] != 0xFF ? 1u + s[0] : 3u + zeq::ReadLe16(s + 1);
        if (Room() < total) {
            return kStructDoesNotFit;
        }
        CopyStruct(buf_ + pos_, s, total);
        pos_ += total;
        return kOk;
    }

    template <uint16_t Field>
    BTMSG_INLINE uint16_t BeginNested(const Element&, unsigned, Nest& nest, bool& descend) {
        if (Load<uint32_t, Field>(*r_) != 0) {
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
    BTMSG_INLINE uint16_t EndNested(const Element&, unsigned, Nest& nest) {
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

    const BtMsgRecord* r_;
    uint8_t* buf_;
    uint32_t size_;
    uint32_t pos_ = kHeaderBytes;
};

// ---------------------------------------------------------------- visit

class VisitOp {
public:
    struct Nest {};

    VisitOp(const BtMsgRecord& r, BtMsgFieldVisitor visitor, void* context)
        : r_(&r), visitor_(visitor), context_(context) {}

    template <class T, uint16_t Field>
    BTMSG_INLINE uint16_t Value(const Element& e, unsigned level) {
        FittingValue<T, Field>(e, level);
        return kOk;
    }

    // A listing has no bounds.
    template <uint32_t N>
    BTMSG_INLINE bool Fits() const {
        return true;
    }

    template <class T, uint16_t Field>
    BTMSG_INLINE void FittingValue(const Element& e, unsigned level) {
        BtMsgField f = MakeField(BtMsgFieldEvent::Value, e, level);
        f.Value = Load<T, Field>(*r_);
        visitor_(context_, f);
    }

    template <uint16_t Field>
    BTMSG_INLINE uint16_t Struct(const Element& e, unsigned level) {
        BtMsgField f = MakeField(BtMsgFieldEvent::Struct, e, level);
        f.Struct = Load<BtStruct, Field>(*r_);
        visitor_(context_, f);
        return kOk;
    }

    template <uint16_t Field>
    BTMSG_INLINE uint16_t BeginNested(const Element& e, unsigned level, Nest&, bool& descend) {
        const uint64_t flag = Load<uint32_t, Field>(*r_);
        descend = flag == 0;
        if (!descend) {
            BtMsgField f = MakeField(BtMsgFieldEvent::NestedEmpty, e, level);
            f.Value = flag;
            visitor_(context_, f);
        }
        return kOk;
    }

    void OnLayout(const Element& e, unsigned level, const Layout& inner) {
        BtMsgField f = MakeField(BtMsgFieldEvent::NestedBegin, e, level);
        f.Layout = inner.name;
        visitor_(context_, f);
    }

    BTMSG_INLINE uint16_t EndNested(const Element& e, unsigned level, Nest&) {
        visitor_(context_, MakeField(BtMsgFieldEvent::NestedEnd, e, level));
        return kOk;
    }

private:
    static BtMsgField MakeField(BtMsgFieldEvent event, const Element& e, unsigned level) {
        BtMsgField f{};
        f.Event = event;
        f.Level = static_cast<uint8_t>(level);
        f.Kind = e.kind;
        f.Name = e.name;
        return f;
    }

    const BtMsgRecord* r_;
    BtMsgFieldVisitor visitor_;
    void* context_;
};

// ---------------------------------------------------------------- the walk

template <const Element* E>
inline constexpr size_t kElementCount = [] {
    size_t n = 0;
    while (E[n].kind != BtKindEnd) {
        ++n;
    }
    return n;
}();

constexpr bool IsValueKind(uint8_t kind) {
    return kind >= BtKindByte && kind <= BtKindQword;
}

// The run of value parameters that begins at E[I]: their number and their bytes on the wire.
template <const Element* E, size_t I>
inline constexpr std::pair<size_t, uint32_t> kValueRun = [] {
    size_t count = 0;
    uint32_t bytes = 0;
    for (size_t i = I; IsValueKind(E[i].kind); ++i) {
        ++count;
        bytes += 1u << (E[i].kind - BtKindByte);
    }
    return std::pair<size_t, uint32_t>{count, bytes};
}();

// The bytes of the record's parameter area that the layout's own elements fill, nested structures
// whole: [first, second).
template <const Element* E>
inline constexpr std::pair<uint16_t, uint16_t> kParameterSpan = [] {
    uint16_t begin = 0xFFFF;
    uint16_t end = 0;
    for (size_t i = 0; E[i].kind != BtKindEnd; ++i) {
        if (E[i].field >= kParameterArea) {
            begin = E[i].field < begin ? E[i].field : begin;
            end = E[i].field + E[i].size > end ? E[i].field + E[i].size : end;
        }
    }
    return begin < end ? std::pair<uint16_t, uint16_t>{begin, end}
                       : std::pair<uint16_t, uint16_t>{0, 0};
}();

// The number (from 1) of the nested parameter at E[I] among the layout's nested parameters.
template <const Element* E, size_t I>
inline constexpr unsigned kNestedNumber = [] {
    unsigned n = 1;
    for (size_t i = 0; i < I; ++i) {
        n += E[i].kind == BtKindNested ? 1 : 0;
    }
    return n;
}();

// The nested parameter at E[I]: its structure, then the layout the context chooses for it.
template <const Element* E, size_t I, class Ctx, unsigned Level, class Op>
BTMSG_INLINE uint16_t WalkNested(Op& op, const BtMsgRecord& r) {
    const Element& e = E[I];
    typename Op::Nest nest{};
    bool descend = false;
    uint16_t code = op.template BeginNested<E[I].field>(e, Level, nest, descend);
    if (code != kOk || !descend) {
        return code;
    }
    code = Ctx::template Nested<Level + 1, kNestedNumber<E, I>>(op, r, e);
    if (code != kOk && code != kDataEnded) {
        return code;
    }
    return op.EndNested(e, Level, nest);
}

// The value parameters E[I..] up to the next other kind, whose bytes the operation has found to
// fit.
template <const Element* E, size_t I, unsigned Level, class Op>
BTMSG_INLINE void WalkFittingValues(Op& op) {
    if constexpr (IsValueKind(E[I].kind)) {
        op.template FittingValue<typename KindType<E[I].kind>::type, E[I].field>(E[I], Level);
        WalkFittingValues<E, I + 1, Level>(op);
    }
}

// Walks the elements E[I..] of one layout at Level. A level whose data ends before its layout
// ends with kDataEnded (success: the decoder answers it for a parameter that finds no data left);
// the levels are the nesting of the walk, at most three deep, as no row rule exists below level 2.
template <const Element* E, class Ctx, unsigned Level, class Op, size_t I = 0>
BTMSG_INLINE uint16_t WalkLayout(Op& op, const BtMsgRecord& r) {
    if constexpr (I == kElementCount<E>) {
        return kOk;
    } else {
        constexpr uint8_t kKind = E[I].kind;
        uint16_t code;
        if constexpr (kKind == BtKindNested) {
            code = WalkNested<E, I, Ctx, Level>(op, r);
        } else if constexpr (kKind == BtKindStruct) {
            code = op.template Struct<E[I].field>(E[I], Level);
        } else if constexpr (IsValueKind(kKind)) {
            // A run of values whose bytes all fit takes one test of the bounds; else (the level
            // ends inside the run) each value is tested.
            constexpr auto kRun = kValueRun<E, I>;
            if constexpr (kRun.first > 1) {
                if (op.template Fits<kRun.second>()) {
                    WalkFittingValues<E, I, Level>(op);
                    return WalkLayout<E, Ctx, Level, Op, I + kRun.first>(op, r);
                }
            }
            code = op.template Value<typename KindType<kKind>::type, E[I].field>(E[I], Level);
        } else {
            code = kKind7DoesNotFit;
        }
        if (code != kOk) {
            return code;
        }
        return WalkLayout<E, Ctx, Level, Op, I + 1>(op, r);
    }
}

// The walk of a nested structure's row (the layout `inner`, whose elements are E) at Level.
template <const Element* E, class Ctx, unsigned Level, class Op>
BTMSG_INLINE uint16_t WalkInner(Op& op, const BtMsgRecord& r, const Element& e,
                                const Layout& inner) {
    op.OnLayout(e, Level - 1, inner);
    return WalkLayout<E, Ctx, Level>(op, r);
}

// A message's list of fields: one function per message, whose operation lives in registers.
template <const Element* E, class Ctx>
uint16_t VisitMessage(VisitOp& op, const BtMsgRecord& r) {
    VisitOp local = op;  // op itself never escapes
    const uint16_t code = WalkLayout<E, Ctx, 0>(local, r);
    op = local;
    return code;
}

}  // namespace btmsg
