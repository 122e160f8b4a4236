// Display strings: "tag=arg,arg;tag=arg", with every change reported to the environment.
#include "sim/cDisplayString.h"

#include <cstring>

#include "sim/cEnvir.h"
#include "sim/cModule.h"
#include "sim/cRuntimeError.h"
#include "sim/cSimulation.h"

namespace {
// Room for any long in decimal, its sign included.
constexpr size_t LONG_TEXT_SIZE = 24;
constexpr unsigned long DECIMAL_BASE = 10;

// The number in decimal, as std::to_string writes it, at the end of `text`: a position of a few
// digits costs a few multiplications instead of the general conversion's length search.
std::string_view decimal(long value, char (&text)[LONG_TEXT_SIZE]) {
    unsigned long magnitude =
        value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
    char* begin = text + LONG_TEXT_SIZE;
    do {
        *--begin = static_cast<char>('0' + magnitude % DECIMAL_BASE);
        magnitude /= DECIMAL_BASE;
    } while (magnitude != 0);
    if (value < 0) *--begin = '-';
    return std::string_view(begin, static_cast<size_t>(text + LONG_TEXT_SIZE - begin));
}

// Splits on `separator`; a backslash keeps the next character literal.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            parts.back() += '\\';
            parts.back() += text[++i];
        } else if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

// Tags are short ("p", "i"): compared character by character, without measuring `tag` first.
// The terminating null of `tag` differs from every character of a name.
bool isNamed(const std::string& name, const char* tag) {
    size_t i = 0;
    for (; i < name.size(); ++i)
        if (tag[i] != name[i]) return false;
    return tag[i] == '\0';
}

std::string unescaped(const std::string& text) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        result += text[i];
    }
    return result;
}

std::string escaped(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == ',' || c == ';' || c == '=' || c == '\\') result += '\\';
        result += c;
    }
    return result;
}
}  // namespace

// The number is written into the argument in place, not through a temporary string.
void cDisplayString::setTagArg(const char* tag, int index, long value) {
    char text[LONG_TEXT_SIZE];
    setArgument(tag, index, decimal(value, text));
}

void cDisplayString::setTagArg(const char* tag, int index, const char* value) {
    setArgument(tag, index, value ? value : "");
}

void cDisplayString::setTagArgs(const char* tag, std::initializer_list<long> values) {
    if (values.size() == 0) return;
    std::vector<std::string>& args = argumentsOf(tag, static_cast<int>(values.size()) - 1);
    size_t index = 0;
    for (long value : values) {
        char text[LONG_TEXT_SIZE];
        assign(args[index++], decimal(value, text));
    }
    changed();
}

void cDisplayString::setArgument(const char* tag, int index, std::string_view value) {
    assign(argumentsOf(tag, index)[static_cast<size_t>(index)], value);
    changed();
}

// The tag's arguments, with room for `index`; the tag is added when missing.
std::vector<std::string>& cDisplayString::argumentsOf(const char* tag, int index) {
    if (!tag || !*tag) throw cRuntimeError("cDisplayString::setTagArg(): the tag name is empty");
    if (index < 0)
        throw cRuntimeError("cDisplayString::setTagArg(): negative argument index %d for tag '%s'",
                            index, tag);
    Tag* entry = findTag(tag);
    if (!entry) {
        tags_.emplace_back(tag, std::vector<std::string>());
        entry = &tags_.back();
    }
    auto& args = entry->second;
    if (args.size() <= static_cast<size_t>(index)) args.resize(static_cast<size_t>(index) + 1);
    return args;
}

// A number of the same width (a position, mostly) is written over the old one.
void cDisplayString::assign(std::string& arg, std::string_view value) {
    if (arg.size() == value.size())
        std::memcpy(arg.data(), value.data(), value.size());
    else
        arg.assign(value);
}

const char* cDisplayString::getTagArg(const char* tag, int index) const {
    const Tag* entry = findTag(tag);
    if (!entry || index < 0 || static_cast<size_t>(index) >= entry->second.size()) return "";
    return entry->second[static_cast<size_t>(index)].c_str();
}

bool cDisplayString::containsTag(const char* tag) const {
    return findTag(tag) != nullptr;
}

void cDisplayString::parse(const char* text) {
    tags_.clear();
    for (const std::string& item : split(text ? text : "", ';')) {
        if (item.empty()) continue;
        size_t equals = std::string::npos;
        for (size_t i = 0; i < item.size(); ++i) {
            if (item[i] == '\\') {
                ++i;
            } else if (item[i] == '=') {
                equals = i;
                break;
            }
        }
        Tag tag(unescaped(item.substr(0, equals)), std::vector<std::string>());
        if (equals != std::string::npos)
            for (const std::string& arg : split(item.substr(equals + 1), ','))
                tag.second.push_back(unescaped(arg));
        tags_.push_back(std::move(tag));
    }
    changed();
}

std::string cDisplayString::str() const {
    std::string text;
    for (const Tag& tag : tags_) {
        if (!text.empty()) text += ';';
        text += escaped(tag.first);
        if (tag.second.empty()) continue;
        text += '=';
        for (size_t i = 0; i < tag.second.size(); ++i) {
            if (i > 0) text += ',';
            text += escaped(tag.second[i]);
        }
    }
    return text;
}

cDisplayString::Tag* cDisplayString::findTag(const char* tag) {
    return const_cast<Tag*>(static_cast<const cDisplayString*>(this)->findTag(tag));
}

const cDisplayString::Tag* cDisplayString::findTag(const char* tag) const {
    if (!tag) return nullptr;
    for (const Tag& entry : tags_)
        if (isNamed(entry.first, tag)) return &entry;
    return nullptr;
}

void cDisplayString::changed() {
    if (!owner_) return;
    cSimulation* sim = owner_->getSimulation();
    cEnvir* envir = sim ? sim->getEnvir() : cSimulation::getActiveEnvir();
    if (envir) envir->displayStringChanged(owner_);
}
