// A display that records every write of a run, number by number, as readable events.
#pragma once

#include "range/DisplayTargets.h"

#include <string>
#include <vector>

// The overrides log to one list, so events keeps the order of writes across kinds, while memo and
// captions hold the bare text by kind.
class RecordingDisplay : public range::DisplayTargets {
public:
    void SetCaption(range::Label label, std::string_view text) override
    {
        // Label3 stands for whatever is neither Label1 nor Label2.
        const char* name = label == range::Label::Label1 ? "Label1" : label == range::Label::Label2 ? "Label2" : "Label3";
        events.push_back(std::string(name) + "=" + std::string(text));
        // The enum value is the index, so it must stay within 0 to 2.
        captions[static_cast<std::size_t>(label)] = std::string(text);
    }
    void AppendMemoLine(std::string_view text) override
    {
        events.push_back("Memo+" + std::string(text));
        memo.emplace_back(text);
    }
    void ShowCompletionMessage(std::string_view text) override { events.push_back("Message=" + std::string(text)); }

    std::string Caption(range::Label label) const { return captions[static_cast<std::size_t>(label)]; }

    std::vector<std::string> events;
    std::vector<std::string> memo;
    std::string captions[3];
};
