#include "FieldByteLimit.h"

#include "TextConversion.h"

struct FieldByteLimit::Watch {
    wxTextCtrl* field = nullptr;
    std::size_t limit = 0;
    // The text before the change being handled: what is new is told apart
    // from what was there by comparing the two.
    wxString before;

    void Remember() { before = field->GetValue(); }

    void OnText(wxCommandEvent& event)
    {
        KeepWithinLimit();
        Remember();
        event.Skip();
    }

    void KeepWithinLimit()
    {
        const wxString now = field->GetValue();
        if (Utf8Length(now) <= limit)
            return;
        // The changed stretch lies between the longest common beginning and
        // the longest common end of the two texts.
        size_t head = 0;
        while (head < before.length() && head < now.length() && before[head] == now[head])
            ++head;
        size_t tail = 0;
        while (tail < before.length() - head && tail < now.length() - head &&
               before[before.length() - 1 - tail] == now[now.length() - 1 - tail])
            ++tail;
        const wxString kept = now.Left(head);
        const wxString after = now.Right(tail);
        const std::size_t fixed = Utf8Length(kept) + Utf8Length(after);
        const wxString inserted =
            fixed < limit ? Utf8Prefix(now.Mid(head, now.length() - head - tail), limit - fixed)
                          : wxString();
        const wxString result = kept + inserted + after;
        if (result == now)
            return;
        field->ChangeValue(result);
        const long caret = static_cast<long>(head + inserted.length());
        field->SetInsertionPoint(caret);
        // The toolkit moves the caret once more after the change it reported.
        wxTextCtrl* const target = field;
        field->CallAfter([target, caret] { target->SetInsertionPoint(caret); });
    }
};

void FieldByteLimit::Attach(wxTextCtrl* field, std::size_t maxBytes)
{
    watch = std::make_shared<Watch>();
    watch->field = field;
    watch->limit = maxBytes;
    watch->Remember();
    // The handlers hold the watch, so it lives as long as the field.
    std::shared_ptr<Watch> held = watch;
    field->Bind(wxEVT_TEXT, [held](wxCommandEvent& event) { held->OnText(event); });
    // The program puts texts in without telling (ChangeValue); a person's
    // change always comes after an idle pass, a key press or the focus, so
    // the text is taken again at each.
    field->Bind(wxEVT_IDLE, [held](wxIdleEvent& event) {
        held->Remember();
        event.Skip();
    });
    field->Bind(wxEVT_KEY_DOWN, [held](wxKeyEvent& event) {
        held->Remember();
        event.Skip();
    });
    field->Bind(wxEVT_SET_FOCUS, [held](wxFocusEvent& event) {
        held->Remember();
        event.Skip();
    });
}

void FieldByteLimit::SetLimit(std::size_t maxBytes)
{
    watch->limit = maxBytes;
    watch->Remember();
}

std::size_t FieldByteLimit::Limit() const
{
    return watch->limit;
}
