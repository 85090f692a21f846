#pragma once
// What views that take typed text share: their keyboard's traits and the keys a user presses on it. The driver and
// the display type through this interface.
#include <string>

#include "gui/View.h"

namespace gui {

enum class KeyboardType { Default, ASCIICapable, NumbersAndPunctuation, URL, NumberPad, PhonePad, EmailAddress, DecimalPad };
enum class ReturnKeyType { Default, Go, Next, Search, Send, Done, Join };
enum class AutocapitalizationType { None, Words, Sentences, AllCharacters };
enum class AutocorrectionType { Default, No, Yes };

const char* keyboardTypeName(KeyboardType type);
const char* returnKeyTypeName(ReturnKeyType type);

struct TextInputTraits {
    KeyboardType keyboardType = KeyboardType::Default;
    ReturnKeyType returnKeyType = ReturnKeyType::Default;
    AutocapitalizationType autocapitalizationType = AutocapitalizationType::Sentences;
    AutocorrectionType autocorrectionType = AutocorrectionType::Default;
    bool secureTextEntry = false;
};

class TextInput {
public:
    virtual ~TextInput() = default;

    // The view that takes the focus for this input.
    virtual View& inputView() = 0;
    virtual const TextInputTraits& textInputTraits() const = 0;
    virtual std::string currentText() const = 0;
    // Keys, as the user presses them on the focused view: text at the end, the key left of it removed, Return.
    virtual void insertText(const std::string& text) = 0;
    virtual void deleteBackward() = 0;
    virtual void returnKeyPressed() = 0;
};

// The text as the screen shows it: a secure entry as one bullet per character.
std::string maskedText(const std::string& text, bool secure);

} // namespace gui
