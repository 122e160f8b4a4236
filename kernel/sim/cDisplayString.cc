// Display strings: "tag=arg,arg;tag=arg", with every change reported to the environment.
#include "sim/cDisplayString.h"

#include "sim/cEnvir.h"
#include "sim/cModule.h"
#include "sim/cRuntimeError.h"
#include "sim/cSimulation.h"

namespace {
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

void cDisplayString::setTagArg(const char* tag, int index, long value) {
    setTagArg(tag, index, std::to_string(value).c_str());
}

void cDisplayString::setTagArg(const char* tag, int index, const char* value) {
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
    args[static_cast<size_t>(index)] = value ? value : "";
    changed();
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
    if (!tag) return nullptr;
    for (Tag& entry : tags_)
        if (entry.first == tag) return &entry;
    return nullptr;
}

const cDisplayString::Tag* cDisplayString::findTag(const char* tag) const {
    if (!tag) return nullptr;
    for (const Tag& entry : tags_)
        if (entry.first == tag) return &entry;
    return nullptr;
}

void cDisplayString::changed() {
    if (!owner_) return;
    cSimulation* sim = owner_->getSimulation();
    cEnvir* envir = sim ? sim->getEnvir() : cSimulation::getActiveEnvir();
    if (envir) envir->displayStringChanged(owner_);
}
