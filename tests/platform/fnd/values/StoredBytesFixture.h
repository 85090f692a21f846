#pragma once
// Values whose stored bytes are pinned by files under stored/ (written by an earlier version of the writers): the
// cases a faster writer could get wrong without any reader noticing, such as which scalars are stored once.
#include "fnd/values/KeyedArchive.h"
#include "fnd/values/Value.h"

#include <string>

namespace fnd::testing {

inline Value storedBytesValue() {
    Value root = Value::dictionary();
    root.set("ascii", "plain").set("plain", "ascii");                           // a key equal to another's value
    root.set("bmp", "caf\xC3\xA9 \xE2\x82\xAC").set("astral", "lock \xF0\x9F\x94\x92");
    root.set("badA", "x\xFFy").set("badB", "x\xFEy");                              // different bytes, one stored text
    root.set("badC", "x\xEF\xBF\xBDy");                                             // the same text, written out
    root.set("zero", 0.0).set("minusZero", -0.0).set("one", 1).set("oneReal", 1.0).set("yes", true);
    root.set("date", Value::date(1.0)).set("alsoOneReal", 1.0);
    root.set("data", Value::data(std::string("\x00\x01plain", 7))).set("dataAsText", "\x00\x01plain");
    root.set("uid", Value::uid(300)).set("negative", -5).set("big", INT64_MAX);
    std::string longText;
    for (int i = 0; i < 40; ++i) longText += "Name\tcom.example.p" + std::to_string(i) + "\t1.0\tM\tTweaks\t\n";
    root.set("long", longText).set("longAgain", longText);
    Value many = Value::array();
    for (int i = 0; i < 300; ++i) many.append(i % 4 == 0 ? Value(i % 7) : Value("item " + std::to_string(i % 50)));
    root.set("many", many);
    Value nested = Value::dictionary();
    for (int i = 0; i < 12; ++i) nested.set("k" + std::to_string(i), Value::array({i, "v", Value::dictionary()}));
    root.set("nested", nested);
    return root;
}

// A keyed archive of plain values: mutable and immutable texts (short and long, shared), data, dates, nulls.
inline ArchiveObject storedBytesArchive() {
    Value values = storedBytesValue();
    values.remove("uid");  // a uid is no object of an archive
    const ArchiveObject shared(values["long"], Mutability::Mutable);
    return ArchiveObject::dictionary({
        {"values", ArchiveObject(values)},
        {"mutableText", shared},
        {"sameMutableText", shared},
        {"copyOfText", ArchiveObject(values["long"], Mutability::Mutable)},
        {"immutableText", ArchiveObject(values["long"])},
        {"data", ArchiveObject(Value::data("bytes"), Mutability::Mutable)},
        {"when", ArchiveObject(Value::date(473385600.5))},
        {"nothing", ArchiveObject::null()},
        {"list", ArchiveObject::array({ArchiveObject("a"), ArchiveObject::null(), ArchiveObject("a")},
                                      Mutability::Immutable)},
    });
}

} // namespace fnd::testing
