// The data object manager and the secret key manager on the software
// token: listing, deleting, adding and editing, each result checked with
// pkcs11-tool, and the balance of pause and busy mark on every failure road.
#include "GuiHarness.h"

#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <fstream>
#include <regex>

#include "TestSupport.h"
#include "DataObjectManagerDlg.h"
#include "ManagerFixture.h"
#include "SecretKeyManagerDlg.h"
#include "SecretKeyPropertiesDlg.h"
#include "SecretKeyRules.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"

using namespace guitest;
using namespace mgrtest;

namespace {

// Limit for a worker to end; reaching it counts as a failure.
constexpr int kWaitMs = 20000;

// A control in a disabled parent counts as disabled too, as the toolkit reports it.
bool Enabled(const char* name, wxWindow* parent)
{
    return FindNamedWindow(name, parent)->IsEnabled();
}

// Sends the event a person's choice would, for controls whose programmatic
// change sends none.
void Choose(wxWindow* control, wxEventType type, int selection = -1)
{
    // The event goes straight to the handlers, so it also reaches those of a disabled control. The
    // handler has run by the time this returns.
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    event.SetInt(selection);
    control->ProcessWindowEvent(event);
}

// Adds the two object managers to the fixture. A test keeps one of them open at a time, and the
// helpers work on whichever pointer is set.
class ObjectManagersTest : public ManagerTest {
public:
    // Closes managers that a test left open, for instance after a failed ASSERT. This must come
    // before the base tear-down, which ends the session and destroys the host window they depend
    // on.
    void TearDown() override
    {
        // The casts give both pointers the common base type that the list needs.
        for (ManagerBase* open : {static_cast<ManagerBase*>(dataManager),
                                  static_cast<ManagerBase*>(keyManager)})
            if (open != nullptr) {
                EXPECT_TRUE(RunUntil([open] { return !open->IsWorking(); }, kWaitMs));
                open->Destroy();
            }
        dataManager = nullptr;
        keyManager = nullptr;
        // The source is shared by the whole process and may capture a test's local variables, so
        // it must not outlive the test.
        SecretKeyPropertiesDlg::SetRandomSource(nullptr);
        ManagerTest::TearDown();
    }

    // The data object manager wins when its pointer is set. A test must therefore null dataManager
    // after destroying it, before it works on the secret key manager; with neither open the result
    // is null.
    ManagerBase* Current() const
    {
        return dataManager != nullptr ? static_cast<ManagerBase*>(dataManager) : keyManager;
    }

    DataObjectManagerDlg* OpenDataManager()
    {
        dataManager = new DataObjectManagerDlg(MakeContext());
        // Showing runs the load, so the list and the message can be checked right after this
        // returns.
        dataManager->Show();
        return dataManager;
    }

    SecretKeyManagerDlg* OpenKeyManager()
    {
        keyManager = new SecretKeyManagerDlg(MakeContext());
        keyManager->Show();
        return keyManager;
    }

    void PressAndWait(const char* button)
    {
        // Kept for the wait, so that the same window is asked before and after the press.
        ManagerBase* open = Current();
        PressButton(button, open);
        EXPECT_TRUE(RunUntil([open] { return !open->IsWorking(); }, kWaitMs)) << button;
    }

    // Answers the confirmation; its question is kept in lastQuestion.
    void Confirm(const wxString& title, bool yes = true)
    {
        // Call it before pressing the button: the box is modal and is answered from inside the
        // press.
        ExpectDialog("Tovrik - " + title, [this, yes](wxDialog& dlg) {
            lastQuestion = FindNamedWindow("ID_LBE_CAPTION", &dlg)->GetLabel();
            PressButton(yes ? "ID_BTN_YES" : "ID_BTN_NO", &dlg);
        });
    }

    wxString Message() const { return Current()->MessageText(); }

    void SelectListRow(const char* list, long row)
    {
        // The toolkit sends the selection event for this change, so the manager updates its
        // buttons as it would for a click.
        FindControl<wxListCtrl>(list, Current())
            ->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }

    // Row by row, the text of each column as shown, so a whole row can be compared at once.
    std::vector<std::vector<wxString>> Cells(const char* name) const
    {
        auto* list = FindControl<wxListCtrl>(name, Current());
        std::vector<std::vector<wxString>> rows;
        for (long row = 0; row < list->GetItemCount(); ++row) {
            std::vector<wxString> cells;
            for (int column = 0; column < list->GetColumnCount(); ++column)
                cells.push_back(list->GetItemText(row, column));
            rows.push_back(cells);
        }
        return rows;
    }

    // Pause, busy mark and worker are all back to rest.
    void ExpectRest(const char* operation)
    {
        // Unlike ExpectBalanced, this reads whichever object manager is open and does not look at
        // propagation.
        EXPECT_FALSE(polling.IsPaused()) << operation << " left polling paused";
        EXPECT_FALSE(isBusy) << operation << " left the busy mark set";
        EXPECT_FALSE(Current()->IsWorking()) << operation;
    }

    // A data object written by pkcs11-tool, as another application would.
    void WriteDataObject(const std::string& label, const std::string& application,
                         const std::string& oid, bool isPrivate, const std::string& value = "v")
    {
        // The same file serves each call; it is overwritten and closed before the tool reads it.
        const std::string file = mwtest::TestRoot() + "/data-object.bin";
        std::ofstream(file, std::ios::binary) << value;
        std::vector<std::string> args = {"--login", "--pin", "1234", "--write-object", file,
                                         "--type", "data", "--label", label};
        // An empty text leaves the option out altogether instead of passing an empty value, and
        // this gives the object that shows <NONE>.
        if (!application.empty())
            args.insert(args.end(), {"--application-label", application});
        if (!oid.empty())
            args.insert(args.end(), {"--application-id", oid});
        if (isPrivate)
            args.push_back("--private");
        Pkcs11Tool(args);
    }

    // Raw data objects for what pkcs11-tool does not make.
    void CreateDataObject(const std::string& label, size_t valueLength = 4)
    {
        CK_OBJECT_CLASS dataClass = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        // Only the length matters to the callers, so the content is a filler.
        std::string value(valueLength, 'x');
        CK_ATTRIBUTE create[] = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                 {CKA_TOKEN, &yes, 1},
                                 {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                                 {CKA_VALUE, value.data(), value.size()}};
        CK_OBJECT_HANDLE handle = 0;
        ASSERT_EQ(mwtest::Cryptoki().CreateCryptoObject(mainSession, create, 4, &handle), CKR_OK);
    }

    std::string ListObjects(const char* type) const
    {
        return Pkcs11Tool({"--login", "--pin", "1234", "--list-objects", "--type", type});
    }

    // Counts occurrences of the text, overlapping ones included, because the search goes on one
    // character after each hit.
    static int Count(const std::string& text, const std::string& what)
    {
        int found = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++found;
        return found;
    }

    // Answers the properties dialog. typeEntry -1 keeps the type; an empty
    // value keeps "Randomly Generated".
    void ExpectProperties(std::function<void(wxDialog&)> fill)
    {
        // fill is copied into the handler, which runs after this function has returned. The same
        // button confirms in both modes; its label is then "Add" or "Edit".
        ExpectDialog("Tovrik - Secret Key Properties", [fill](wxDialog& dlg) {
            fill(dlg);
            PressButton("ID_BUTTON_ADD", &dlg);
        });
    }

    // Sets the type before the value: the type's handler cuts or pads the value field to the key
    // length and would change a value entered earlier.
    static void FillNewKey(wxDialog& dlg, int typeEntry, const wxString& value, const wxString& id,
                           const wxString& label)
    {
        auto* type = FindControl<wxChoice>("ID_CBX_KEY_TYPE", &dlg);
        type->SetSelection(typeEntry);
        // SetSelection alone sends no event, so the dialog would not notice the new type.
        Choose(type, wxEVT_CHOICE, typeEntry);
        if (!value.empty()) {
            auto* setValue = FindControl<wxRadioButton>("ID_RADIOBUTTON_SETVALUE", &dlg);
            setValue->SetValue(true);
            Choose(setValue, wxEVT_RADIOBUTTON);
            // Replaces the text without going through the keyboard, so the field's key filter
            // plays no part.
            FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYVALUE", &dlg)->ChangeValue(value);
        }
        FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYID", &dlg)->ChangeValue(id);
        FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYLABEL", &dlg)->ChangeValue(label);
    }

    void AddKey(int typeEntry, const wxString& value, const wxString& id, const wxString& label,
                bool modifiable = true)
    {
        // Everything is captured by value, since the dialog is answered later, during the press.
        // The secret key manager must be the current one.
        ExpectProperties([=](wxDialog& dlg) {
            FillNewKey(dlg, typeEntry, value, id, label);
            FindControl<wxCheckBox>("ID_CHECKBOX_MODIFIABLE", &dlg)->SetValue(modifiable);
        });
        PressAndWait("ID_BUTTON_ADD");
    }

    // Null means that the window is not open; set them back to null after each Destroy.
    DataObjectManagerDlg* dataManager = nullptr;
    SecretKeyManagerDlg* keyManager = nullptr;
    // Text of the last confirmation answered, kept because its window is gone when the test checks
    // it.
    wxString lastQuestion;
};

// ---------------------------------------------------------------------------
// Data objects

TEST_F(ObjectManagersTest, DataObjectsListWithTheirFields)
{
    // The first object fills the application and identifier fields and the second leaves both out,
    // so one listing shows real values as well as the <NONE> texts.
    WriteDataObject("Public One", "Payroll", "1.2.840.113549", false);
    WriteDataObject("Private Two", "", "", true);
    OpenDataManager();
    EXPECT_EQ(Message(), "There are 2 data objects found in the token.");
    const auto cells = Cells("ID_LIST_ITEMS");
    ASSERT_EQ(cells.size(), 2u);
    EXPECT_EQ(cells[0][0], "Payroll");
    EXPECT_EQ(cells[0][1], "Public One");
    // The object identifier, whatever its bytes, is read one character a
    // byte (bytes above 0x7F included).
    std::uint8_t oid[64];
    // The length goes in as the size of the buffer and comes back as the number of bytes stored;
    // the comparisons below use the returned one.
    CK_ATTRIBUTE read = {CKA_OBJECT_ID, oid, sizeof oid};
    ASSERT_EQ(mwtest::Cryptoki().GetAttributeValue(mainSession, dataManager->Handles()[0], &read, 1),
              CKR_OK);
    const wxString objectId = dataManager->Records()[0].objectId;
    ASSERT_EQ(objectId.length(), read.ulValueLen);
    for (size_t i = 0; i < read.ulValueLen; ++i)
        EXPECT_EQ(objectId[i].GetValue(), oid[i]) << "byte " << i;
    // Makes sure the sample really holds a byte above 0x7F. In 1.2.840 the arc 840 is 6 * 128 +
    // 72, which is encoded as 0x86 0x48; without such a byte the loop above would prove less.
    EXPECT_NE(std::find(oid, oid + read.ulValueLen, 0x86), oid + read.ulValueLen);
    EXPECT_EQ(cells[0][3], "Public");
    EXPECT_EQ(cells[1], (std::vector<wxString>{"<NONE>", "Private Two", "<NONE>", "Private"}));
    EXPECT_TRUE(Enabled("ID_BTN_DELETE_ALL", dataManager));
    // Delete needs a chosen row, while Delete All needs only a list that is not empty; after the
    // selection below, both are on.
    EXPECT_FALSE(Enabled("ID_BUTTON_DELETE", dataManager));
    EXPECT_EQ(host->GetStatusBar()->GetStatusText(1), "Data Object Manager is currently active . . .");
    SelectListRow("ID_LIST_ITEMS", 1);
    EXPECT_TRUE(Enabled("ID_BUTTON_DELETE", dataManager));
    ExpectRest("opening");
}

TEST_F(ObjectManagersTest, DataObjectListingLimitsAndOversizedFields)
{
    const wxString tooLarge = "Failed to load data objects. The output of the function is too "
                              "large to fit in the supplied buffer.";
    // One field is too large at a time: first a label of 129 bytes with a value of 4, then a short
    // label with a value of 1001 bytes. Either one makes the whole load fail and leaves the list
    // empty.
    for (const auto& [label, valueLength] :
         {std::pair<std::string, size_t>{std::string(129, 'L'), 4}, {"Big value", 1001}}) {
        SCOPED_TRACE(valueLength);
        CreateDataObject(label, valueLength);
        OpenDataManager();
        EXPECT_EQ(Message(), tooLarge);
        EXPECT_TRUE(Cells("ID_LIST_ITEMS").empty());
        ExpectRest("oversized load");
        dataManager->Destroy();
        dataManager = nullptr;
        // Removes the object, or it would make the next load fail as well.
        Pkcs11Tool({"--login", "--pin", "1234", "--delete-object", "--type", "data", "--label", label});
    }

    // Twelve objects against a list of ten: the load succeeds, and the message gives the ten
    // listed, not the twelve on the token.
    for (int i = 0; i < 12; ++i)
        CreateDataObject("Object " + std::to_string(i));
    OpenDataManager();
    EXPECT_EQ(Message(), "There are 10 data objects found in the token.");
    EXPECT_EQ(Cells("ID_LIST_ITEMS").size(), 10u);
}

TEST_F(ObjectManagersTest, DeleteOneDataObjectThenAll)
{
    for (const char* label : {"Alpha", "Beta", "Gamma"})
        WriteDataObject(label, "App", "", false);
    OpenDataManager();
    // Row 1 is "Beta". Afterwards its name must be gone from the token's listing, which shows that
    // the row and the object handle belong together.
    SelectListRow("ID_LIST_ITEMS", 1);
    Confirm("Delete Data Object");
    PressAndWait("ID_BUTTON_DELETE");
    EXPECT_EQ(Message(), "The data object has been deleted successfully.");
    std::string listing = ListObjects("data");
    EXPECT_EQ(Count(listing, "Data object"), 2) << listing;
    EXPECT_EQ(Count(listing, "Beta"), 0) << listing;
    EXPECT_EQ(Cells("ID_LIST_ITEMS").size(), 2u);
    // The refilled list has no selection, so Delete is off again although two rows remain.
    EXPECT_FALSE(Enabled("ID_BUTTON_DELETE", dataManager));
    ExpectRest("delete");

    // Cancelled: the message line is cleared, nothing is deleted.
    Confirm("Delete All Data Objects", false);
    // With the answer No no worker starts, so the wait ends at once.
    PressAndWait("ID_BTN_DELETE_ALL");
    EXPECT_EQ(Message(), "");
    EXPECT_EQ(Count(ListObjects("data"), "Data object"), 2);

    Confirm("Delete All Data Objects");
    PressAndWait("ID_BTN_DELETE_ALL");
    EXPECT_EQ(Message(), "All data objects have been deleted successfully.");
    EXPECT_EQ(Count(ListObjects("data"), "Data object"), 0);
    EXPECT_TRUE(Cells("ID_LIST_ITEMS").empty());
    // Plural warning for two rows.
    EXPECT_TRUE(lastQuestion.Contains("these data objects")) << lastQuestion;
    ExpectRest("delete all");
}

TEST_F(ObjectManagersTest, DeleteAllOfOneUsesTheSingularTexts)
{
    WriteDataObject("Only", "App", "", false);
    OpenDataManager();
    // The box keeps the title of Delete All; its question and the progress
    // texts speak of one object.
    wxString preparing;
    ExpectDialog("Tovrik - Delete All Data Objects", [&](wxDialog& dlg) {
        // Read while the confirmation is still open; this text is replaced as soon as the question
        // is answered.
        preparing = dataManager->MessageText();
        lastQuestion = FindNamedWindow("ID_LBE_CAPTION", &dlg)->GetLabel();
        PressButton("ID_BTN_YES", &dlg);
    });
    // Pressed without the usual wait, so that the text shown while the worker runs can be checked
    // first.
    PressButton("ID_BTN_DELETE_ALL", dataManager);
    // The worker cannot write before the event loop runs again.
    EXPECT_EQ(Message(), "Deleting the data object . . .");
    // Only after this wait may the final message and the token be checked.
    ASSERT_TRUE(RunUntil([this] { return !dataManager->IsWorking(); }, kWaitMs));
    EXPECT_EQ(preparing, "Preparing to delete the data object . . .");
    EXPECT_EQ(lastQuestion, "Such action can make the application that created this data object "
                            "to stop working.\nDo you still want to continue?");
    EXPECT_EQ(Message(), "All data objects have been deleted successfully.");
    EXPECT_EQ(Count(ListObjects("data"), "Data object"), 0);
    ExpectRest("delete all of one");
}

TEST_F(ObjectManagersTest, DataObjectDeleteAllFailingAtTheSecondReloadsWhatIsLeft)
{
    // The deletion goes in list order and stops at the first error: "First" is deleted, the handle
    // of "Second" fails and "Third" is not reached. The reloaded list therefore shows one row.
    for (const char* label : {"First", "Second", "Third"})
        WriteDataObject(label, "App", "", false);
    OpenDataManager();
    // Another program removes the second object: its handle goes stale.
    Pkcs11Tool({"--login", "--pin", "1234", "--delete-object", "--type", "data", "--label", "Second"});
    Confirm("Delete All Data Objects");
    PressAndWait("ID_BTN_DELETE_ALL");
    // Only the start is compared; the rest is the library's sentence for the stale handle.
    EXPECT_TRUE(Message().StartsWith("Failed to delete all data objects. ")) << Message();
    const auto cells = Cells("ID_LIST_ITEMS");
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0][1], "Third");
    ExpectRest("failed delete all");
}

TEST_F(ObjectManagersTest, SelectingARowWhileAWorkerRunsStartsNoSecondDeletion)
{
    for (const char* label : {"One", "Two"})
        WriteDataObject(label, "App", "", false);
    OpenDataManager();
    SelectListRow("ID_LIST_ITEMS", 0);
    Confirm("Delete Data Object");
    // PressButton instead of PressAndWait: the test needs the time in which the worker is still
    // running.
    PressButton("ID_BUTTON_DELETE", dataManager);
    // The worker cannot end before the event loop runs again.
    ASSERT_TRUE(dataManager->IsWorking());
    SelectListRow("ID_LIST_ITEMS", 1);
    // Selecting a row normally turns Delete on. While a worker runs it must stay off, or a second
    // deletion could start beside the first.
    EXPECT_FALSE(Enabled("ID_BUTTON_DELETE", dataManager));
    // Even a click that got through starts nothing (no confirmation comes).
    Choose(FindNamedWindow("ID_BUTTON_DELETE", dataManager), wxEVT_BUTTON);
    Choose(FindNamedWindow("ID_BTN_DELETE_ALL", dataManager), wxEVT_BUTTON);
    ASSERT_TRUE(RunUntil([this] { return !dataManager->IsWorking(); }, kWaitMs));
    EXPECT_EQ(Message(), "The data object has been deleted successfully.");
    // One object left out of two: the extra clicks deleted nothing.
    EXPECT_EQ(Count(ListObjects("data"), "Data object"), 1);
    ExpectRest("delete");
}

TEST_F(ObjectManagersTest, NoRowSelectedMeansNoObjectActedOn)
{
    // Both lists after one of two objects was deleted: no row is selected,
    // the row actions are off, and a click that reaches them anyway names
    // no object and changes nothing on the token.
    for (const char* label : {"One", "Two"})
        WriteDataObject(label, "App", "", false);
    OpenDataManager();
    SelectListRow("ID_LIST_ITEMS", 0);
    Confirm("Delete Data Object");
    PressAndWait("ID_BUTTON_DELETE");
    EXPECT_FALSE(Enabled("ID_BUTTON_DELETE", dataManager));
    Choose(FindNamedWindow("ID_BUTTON_DELETE", dataManager), wxEVT_BUTTON);
    // With no row chosen the handler refuses with this text before it asks anything, so no
    // confirmation is registered here.
    EXPECT_EQ(Message(), "There is no data object to be deleted. ");
    EXPECT_EQ(Count(ListObjects("data"), "Data object"), 1);
    // Destroyed and set to null so that Current() moves on to the secret key manager.
    dataManager->Destroy();
    dataManager = nullptr;

    OpenKeyManager();
    for (const char* id : {"01", "02"})
        AddKey(0, "", id, wxString("Key ") + id);
    SelectListRow("ID_LISTCTRL_SECRETKEYS", 0);
    Confirm("Delete Secret Key");
    PressAndWait("ID_BUTTON_DELETE");
    // Each button that acts on a row, with the refusal it must give when no row is chosen.
    const std::pair<const char*, const char*> refusals[] = {
        {"ID_BUTTON_DELETE", "Please select a secret key to be deleted. "},
        {"ID_BUTTON_EDIT", "Please select a secret key to be edited. "},
    };
    for (const auto& [button, refusal] : refusals) {
        EXPECT_FALSE(Enabled(button, keyManager)) << button;
        // Sent directly to the handler, because both buttons are disabled and a real click would
        // not arrive.
        Choose(FindNamedWindow(button, keyManager), wxEVT_BUTTON);
        EXPECT_EQ(Message(), wxString(refusal));
    }
    EXPECT_EQ(Count(ListObjects("secrkey"), "Secret Key Object"), 1);

    // A cancelled Add leaves no row that looks selected while the buttons
    // act as if none were: the list and the buttons agree.
    SelectListRow("ID_LISTCTRL_SECRETKEYS", 0);
    EXPECT_TRUE(Enabled("ID_BUTTON_DELETE", keyManager));
    // Closing the dialog cancels the Add. The manager must then clear the selection made above, so
    // that the list and its buttons tell the same story.
    ExpectDialog("Tovrik - Secret Key Properties", [](wxDialog& dlg) { dlg.Close(); });
    PressAndWait("ID_BUTTON_ADD");
    auto* list = FindControl<wxListCtrl>("ID_LISTCTRL_SECRETKEYS", keyManager);
    EXPECT_EQ(list->GetSelectedItemCount(), 0);
    EXPECT_FALSE(Enabled("ID_BUTTON_DELETE", keyManager));
    EXPECT_FALSE(Enabled("ID_BUTTON_EDIT", keyManager));
    ExpectRest("actions without a selection");
}

TEST_F(ObjectManagersTest, DataObjectFailuresAtEachCallLeaveNoPause)
{
    WriteDataObject("Kept", "App", "", false);
    // The sentence of the injected CKR_FUNCTION_FAILED.
    const wxString failed = "The requested function could not be performed.";
    // One row for each library call that can fail, with the exact message expected. onOpen tells
    // whether the failure is injected before the window opens or after its list has loaded.
    const struct {
        const char* name;
        const char* call;
        bool onOpen;  // the failure hits the load, else the deletion
        wxString message;
    } cases[] = {
        {"open session", "C_OpenSession", true, "Failed to load data objects. " + failed},
        {"search", "C_FindObjectsInit", true, "Failed to load data objects. " + failed},
        {"read", "C_GetAttributeValue", true, "Failed to load data objects. " + failed},
        {"destroy", "C_DestroyObject", false, "Failed to delete the data object. " + failed},
        {"token information", "C_GetTokenInfo", false,
         "Failed to get token information. " + failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the open, as the load runs while the window is shown.
        if (c.onOpen)
            RunVexotoken({"fail", c.call, "0x6", "1"});
        OpenDataManager();
        if (!c.onOpen) {
            SelectListRow("ID_LIST_ITEMS", 0);
            // Injected after the load and the selection, so that the deletion meets the failure
            // and not the opening.
            RunVexotoken({"fail", c.call, "0x6", "1"});
            Confirm("Delete Data Object");
            PressAndWait("ID_BUTTON_DELETE");
        }
        EXPECT_EQ(Message(), c.message);
        ExpectRest(c.name);
        // Cleared before the listing below, so that no failure left over reaches another call.
        RunVexotoken({"fail", "--clear"});
        dataManager->Destroy();
        dataManager = nullptr;
        // A case may fail after its object was already deleted. The object is then written again,
        // so that the next case has a row to select.
        if (Count(ListObjects("data"), "Data object") == 0)
            WriteDataObject("Kept", "App", "", false);
    }
}

// ---------------------------------------------------------------------------
// Secret keys

TEST_F(ObjectManagersTest, AddEachKeyTypeAndReadItBack)
{
    // Each type is added once with a typed value and once with a random one. typeEntry is the
    // position in the dialog's choice and also in kSecretKeyTypes.
    const struct {
        const char* name;
        int typeEntry;
        const char* value;  // empty: randomly generated
        const char* pkcs11Type;
        int length;
    } cases[] = {
        {"DES typed", 0, "01 23 45 67 89 AB CD EF", "DES", 8},
        {"DES random", 0, "", "DES", 8},
        {"Triple DES typed", 1, "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF", "DES2", 16},
        {"Triple DES random", 1, "", "DES2", 16},
        {"AES typed", 2, "0F 0E 0D 0C 0B 0A 09 08 07 06 05 04 03 02 01 00", "AES", 16},
        {"AES random", 2, "", "AES", 16},
    };
    OpenKeyManager();
    EXPECT_EQ(Message(), "There is no secret key in the token.");
    EXPECT_TRUE(Enabled("ID_BUTTON_ADD", keyManager));
    EXPECT_FALSE(Enabled("ID_BUTTON_DELETEALL", keyManager));
    int added = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives "A0 00", "A0 01" and so on: two bytes, different for each key, since the dialog
        // refuses an ID already in use.
        const wxString id = wxString::Format("A0 %02X", added);
        AddKey(c.typeEntry, c.value, id, wxString::Format("Key %d", added));
        EXPECT_EQ(Message(), "Secret key has been added successfully.");
        ++added;
        // Checked on every pass, so that an imbalance is reported with the key type that caused
        // it.
        ExpectRest(c.name);

        // Read back outside the window.
        const std::vector<SecretKeyRecord> records = keyManager->Records();
        ASSERT_EQ(records.size(), static_cast<size_t>(added));
        // The newest key is the last in the list, and Handles() runs parallel to Records().
        const CK_OBJECT_HANDLE handle = keyManager->Handles().back();
        char label[64] = {};
        CK_KEY_TYPE keyType = 0;
        CK_ULONG valueLength = 0;
        CK_BBOOL onToken = CK_FALSE, sign = CK_FALSE;
        std::uint8_t idBytes[8] = {};
        // Each entry carries the room available and gets back the length stored. The label buffer
        // is larger than 32 bytes, so a longer label would show up in the next check.
        CK_ATTRIBUTE read[] = {{CKA_LABEL, label, sizeof label},
                               {CKA_KEY_TYPE, &keyType, sizeof keyType},
                               {CKA_VALUE_LEN, &valueLength, sizeof valueLength},
                               {CKA_TOKEN, &onToken, 1},
                               {CKA_SIGN, &sign, 1},
                               {CKA_ID, idBytes, sizeof idBytes}};
        ASSERT_EQ(mwtest::Cryptoki().GetAttributeValue(mainSession, handle, read, 6), CKR_OK);
        EXPECT_EQ(read[0].ulValueLen, 32u) << "the label is exactly 32 bytes";
        // "Key 0" has 5 characters and is followed by 27 zero bytes, 32 in all. The sum holds
        // because the numbers stay at one digit, 0 to 5.
        EXPECT_EQ(std::string(label, 32), wxString::Format("Key %d", added - 1).ToStdString() +
                                              std::string(32 - 5, '\0'));
        EXPECT_EQ(keyType, kSecretKeyTypes[c.typeEntry].keyType);
        EXPECT_EQ(valueLength, static_cast<CK_ULONG>(c.length));
        EXPECT_EQ(onToken, CK_TRUE);
        EXPECT_EQ(sign, CK_TRUE);
        EXPECT_EQ(read[5].ulValueLen, 2u);
        EXPECT_EQ(idBytes[0], 0xA0);
        // The record must come back without the zero bytes that pad the label on the token.
        EXPECT_EQ(records.back().label, wxString::Format("Key %d", added - 1));
        EXPECT_EQ(Cells("ID_LISTCTRL_SECRETKEYS").back(),
                  (std::vector<wxString>{wxString::Format("Key %d", added - 1),
                                         KeyTypeCell(keyType), "True", id}));
    }
    // A standard client sees the six keys with their types and lengths.
    const std::string listing = ListObjects("secrkey");
    // Three types added twice each make six keys. The Triple DES ones are listed under another
    // type name, so they do not count as "DES length 8".
    EXPECT_EQ(Count(listing, "Secret Key Object"), 6) << listing;
    EXPECT_EQ(Count(listing, "DES length 8"), 2) << listing;
    EXPECT_EQ(Count(listing, "AES length 16"), 2) << listing;
    // The secret stays inside the token.
    CK_BYTE value[32];
    // The buffer would hold any of the values added here, so a failure does not come from too
    // little room.
    CK_ATTRIBUTE secret = {CKA_VALUE, value, sizeof value};
    EXPECT_NE(mwtest::Cryptoki().GetAttributeValue(mainSession, keyManager->Handles()[0], &secret, 1),
              CKR_OK);
}

TEST_F(ObjectManagersTest, TokenRefusesWrongValueLengths)
{
    // Goes past the dialog, straight to the token. Sizes that suit one type are refused for
    // another: 16 bytes do for DES2 but not for DES. The type 0x99 is refused even with 16 bytes.
    const struct {
        CK_KEY_TYPE type;
        size_t length;
        CK_RV expected;
    } cases[] = {{CKK_DES, 8, CKR_OK},      {CKK_DES, 16, CKR_ATTRIBUTE_VALUE_INVALID},
                 {CKK_DES2, 16, CKR_OK},    {CKK_DES2, 24, CKR_ATTRIBUTE_VALUE_INVALID},
                 {CKK_AES, 24, CKR_OK},     {CKK_AES, 32, CKR_OK},
                 {CKK_AES, 15, CKR_ATTRIBUTE_VALUE_INVALID}, {0x99, 16, CKR_ATTRIBUTE_VALUE_INVALID}};
    for (const auto& c : cases) {
        // Names the case by its length only; several cases share the length 16.
        SCOPED_TRACE(c.length);
        std::vector<CK_BYTE> value(c.length, 0x5A);
        CK_KEY_TYPE keyType = c.type;
        CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
        CK_BBOOL yes = CK_TRUE;
        // The type is given in the token's own attribute when a key is created, although it is
        // read back as CKA_KEY_TYPE elsewhere in these tests.
        CK_ATTRIBUTE create[] = {{TVL_CKA_SECRET_KEY_TYPE, &keyType, sizeof keyType},
                                 {CKA_VALUE, value.data(), value.size()},
                                 {CKA_TOKEN, &yes, 1},
                                 {CKA_CLASS, &keyClass, sizeof keyClass}};
        CK_OBJECT_HANDLE handle = 0;
        EXPECT_EQ(mwtest::Cryptoki().CreateCryptoObject(mainSession, create, 4, &handle), c.expected);
    }
}

TEST_F(ObjectManagersTest, EditChangesOnlyLabelIdAndUsage)
{
    OpenKeyManager();
    // One key of each sort: row 0 can be modified, row 1 is added with Modifiable off.
    AddKey(2, "", "01 02 03", "Before");
    AddKey(0, "", "0A", "Locked", false);
    // The handles are copied before the edit. Reading the first one afterwards shows that the key
    // was changed in place and not replaced by a new object.
    const auto [handle, lockedHandle] =
        std::pair(keyManager->Handles()[0], keyManager->Handles()[1]);

    // A key that is not modifiable cannot be edited, here or on the token.
    SelectListRow("ID_LISTCTRL_SECRETKEYS", 1);
    EXPECT_FALSE(Enabled("ID_BUTTON_EDIT", keyManager));
    EXPECT_TRUE(Enabled("ID_BUTTON_DELETE", keyManager));
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE change = {CKA_SIGN, &no, 1};
    // The same rule checked below the window: the token itself refuses to change the locked key,
    // with the error for read-only attributes.
    EXPECT_EQ(mwtest::Cryptoki().SetAttributeValue(mainSession, lockedHandle, &change, 1),
              CKR_ATTRIBUTE_READ_ONLY);

    SelectListRow("ID_LISTCTRL_SECRETKEYS", 0);
    ASSERT_TRUE(Enabled("ID_BUTTON_EDIT", keyManager));
    // These steps run while the dialog is open; ExpectProperties then presses its confirm button.
    ExpectProperties([](wxDialog& dlg) {
        // Edit mode: type, value and Modifiable locked, Default hidden.
        EXPECT_FALSE(Enabled("ID_CBX_KEY_TYPE", &dlg));
        EXPECT_FALSE(Enabled("ID_TEXTCTRL_KEYVALUE", &dlg));
        EXPECT_FALSE(Enabled("ID_CHECKBOX_MODIFIABLE", &dlg));
        EXPECT_FALSE(FindNamedWindow("ID_BUTTON_DEFAULT", &dlg)->IsShown());
        EXPECT_EQ(FindNamedWindow("ID_BUTTON_ADD", &dlg)->GetLabel(), "Edit");
        EXPECT_EQ(FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYID", &dlg)->GetValue(), "01 02 03");
        FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYID", &dlg)->ChangeValue("FF EE");
        FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYLABEL", &dlg)->ChangeValue("After");
        FindControl<wxCheckBox>("ID_CHECKBOX_SIGN", &dlg)->SetValue(false);
        FindControl<wxCheckBox>("ID_CHECKBOX_WRAP", &dlg)->SetValue(false);
    });
    PressAndWait("ID_BUTTON_EDIT");
    EXPECT_EQ(Message(), "Secret key has been edited successfully.");
    ExpectRest("edit");

    char label[32];
    std::uint8_t id[4];
    CK_KEY_TYPE keyType = 0;
    CK_ULONG valueLength = 0;
    // 9 is neither CK_TRUE nor CK_FALSE, so a flag that the library did not fill in cannot pass
    // the checks below.
    CK_BBOOL sign = 9, wrap = 9, encrypt = 9, modifiable = 9;
    CK_ATTRIBUTE read[] = {{CKA_LABEL, label, sizeof label},   {CKA_ID, id, sizeof id},
                           {CKA_KEY_TYPE, &keyType, sizeof keyType},
                           {CKA_VALUE_LEN, &valueLength, sizeof valueLength},
                           {CKA_SIGN, &sign, 1},               {CKA_WRAP, &wrap, 1},
                           {CKA_ENCRYPT, &encrypt, 1},         {CKA_MODIFIABLE, &modifiable, 1}};
    ASSERT_EQ(mwtest::Cryptoki().GetAttributeValue(mainSession, handle, read, 8), CKR_OK);
    // Only the five letters are compared; the stored label is padded to the full buffer.
    EXPECT_EQ(std::string(label, 5), "After");
    // The ID became shorter, from three bytes to two, so its stored length must change and not
    // just its first bytes.
    EXPECT_EQ(read[1].ulValueLen, 2u);
    EXPECT_EQ(id[0], 0xFF);
    EXPECT_EQ(id[1], 0xEE);
    EXPECT_EQ(keyType, CKK_AES);
    EXPECT_EQ(valueLength, 16u);
    EXPECT_EQ(sign, CK_FALSE);
    EXPECT_EQ(wrap, CK_FALSE);
    // Encrypt was not touched in the dialog and must keep its value, while sign and wrap were
    // switched off.
    EXPECT_EQ(encrypt, CK_TRUE);
    EXPECT_EQ(modifiable, CK_TRUE);

    // The edited key's ID cannot become the other key's.
    SelectListRow("ID_LISTCTRL_SECRETKEYS", 0);
    // Registered directly and not through ExpectProperties, because the dialog must be seen to
    // stay open after the refusal and then be closed by hand. "0A" is the ID of the locked key.
    ExpectDialog("Tovrik - Secret Key Properties", [](wxDialog& dlg) {
        FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYID", &dlg)->ChangeValue("0A");
        PressButton("ID_BUTTON_ADD", &dlg);
        EXPECT_TRUE(dlg.IsModal()) << "a refused OK keeps the dialog open";
        dlg.Close();
    });
    // Registered before the edit starts: the box appears inside the dialog's confirm press, itself
    // inside the press below.
    ExpectMessageBox("Tovrik - Edit Secret Key", wxID_OK);
    PressAndWait("ID_BUTTON_EDIT");
    EXPECT_EQ(Message(), "Secret key has not been edited because the operation was cancelled. ");
    EXPECT_EQ(SeenDialogs().back().message, "Please input a unique key ID.");
}

TEST_F(ObjectManagersTest, PastedOverLongIdIsRefused)
{
    OpenKeyManager();
    ExpectDialog("Tovrik - Secret Key Properties", [](wxDialog& dlg) {
        // Paste reaches the field past its key filter and GTK's length limit.
        wxString pasted;
        // Forty groups "AB " make 120 characters; without the last blank 119 remain, standing for
        // 40 bytes. A full ID of 32 bytes takes 95 characters.
        for (int i = 0; i < 40; ++i)
            pasted += "AB ";
        FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYID", &dlg)->ChangeValue(pasted.Trim());
        PressButton("ID_BUTTON_ADD", &dlg);
        // The refused dialog is still open, and closing it is what makes the Add end as cancelled.
        dlg.Close();
    });
    ExpectMessageBox("Tovrik - Add Secret Key", wxID_OK);
    PressAndWait("ID_BUTTON_ADD");
    EXPECT_EQ(Message(), "No secret key has been added because the operation was cancelled. ");
    EXPECT_EQ(Count(ListObjects("secrkey"), "Secret Key Object"), 0);
}

TEST_F(ObjectManagersTest, FullTokenGivesTheOneLineMessage)
{
    // The limit leaves room for one key, so the second AddKey below is the one that must fail.
    RunVexotoken({"set-limits", "Reader A", "--secret-keys", "1"});
    OpenKeyManager();
    AddKey(0, "", "01", "First");
    AddKey(0, "", "02", "Second");
    EXPECT_EQ(Message(), "Failed to add the secret key. Token already has the maximum number of "
                         "secret keys.");
    // The first key keeps its row: the failed Add does not empty the list.
    EXPECT_EQ(Cells("ID_LISTCTRL_SECRETKEYS").size(), 1u);
    ExpectRest("full token");
}

TEST_F(ObjectManagersTest, DeleteAndDeleteAllSecretKeys)
{
    OpenKeyManager();
    for (const char* id : {"01", "02", "03", "04"})
        AddKey(0, "", id, wxString("Key ") + id);
    // Row 3 is the key "04", so "01", "02" and "03" remain for the next part.
    SelectListRow("ID_LISTCTRL_SECRETKEYS", 3);
    Confirm("Delete Secret Key");
    PressAndWait("ID_BUTTON_DELETE");
    EXPECT_EQ(Message(), "Secret key has been deleted successfully.");
    EXPECT_EQ(Count(ListObjects("secrkey"), "Secret Key Object"), 3);

    // Delete All failing at the second of three: the first is gone, the
    // rows stay.
    // The label is zero-padded to 32 bytes: the ID names the key.
    Pkcs11Tool({"--login", "--pin", "1234", "--delete-object", "--type", "secrkey", "--id", "02"});
    Confirm("Delete All Secret Keys");
    PressAndWait("ID_BUTTON_DELETEALL");
    EXPECT_TRUE(Message().StartsWith("Failed to delete all secret keys. ")) << Message();
    // The rows are not read again after this failure, unlike in the data object manager. Three are
    // still shown although only the key "03" is left on the token.
    EXPECT_EQ(Cells("ID_LISTCTRL_SECRETKEYS").size(), 3u);
    EXPECT_EQ(Count(ListObjects("secrkey"), "Secret Key Object"), 1);
    ExpectRest("failed delete all");

    // One key left: the singular texts from start to end, the box's title
    // included.
    keyManager->Destroy();
    keyManager = nullptr;
    OpenKeyManager();
    EXPECT_EQ(Message(), "There is only 1 secret key found in the token.");
    wxString preparing;
    // With a single key the button for all keys uses the title for one. The data object manager
    // keeps its Delete All title in the same case.
    ExpectDialog("Tovrik - Delete Secret Key", [&](wxDialog& dlg) {
        preparing = keyManager->MessageText();
        lastQuestion = FindNamedWindow("ID_LBE_CAPTION", &dlg)->GetLabel();
        PressButton("ID_BTN_YES", &dlg);
    });
    PressAndWait("ID_BUTTON_DELETEALL");
    EXPECT_EQ(preparing, "Preparing to delete secret key . . .");
    EXPECT_EQ(lastQuestion, "Such action can make the application that created this secret key "
                            "to stop working.\nDo you still want to continue?");
    EXPECT_EQ(Message(), "Secret key has been deleted successfully.");
    EXPECT_EQ(Count(ListObjects("secrkey"), "Secret Key Object"), 0);
    EXPECT_TRUE(Enabled("ID_BUTTON_ADD", keyManager));
    // With the list empty again, Delete All goes off and only Add has something to do.
    EXPECT_FALSE(Enabled("ID_BUTTON_DELETEALL", keyManager));
    ExpectRest("delete all");
}

TEST_F(ObjectManagersTest, SecretKeyFailuresAtEachCallLeaveNoPause)
{
    OpenKeyManager();
    AddKey(0, "", "01", "Kept");
    // Each case pairs the library call that fails with the button that leads to it. The prefix
    // tells which step the manager blames: a key created but not listed again counts as a refresh
    // failure.
    const struct {
        const char* name;
        const char* call;
        const char* button;
        const char* prefix;
    } cases[] = {
        {"create", "C_CreateObject", "ID_BUTTON_ADD", "Failed to add the secret key. "},
        {"refresh after add", "C_FindObjectsInit", "ID_BUTTON_ADD", "Failed to refresh secret key list. "},
        {"change", "C_SetAttributeValue", "ID_BUTTON_EDIT", "Failed to edit the secret key. "},
        {"read after edit", "C_GetAttributeValue", "ID_BUTTON_EDIT", "Failed to edit the secret key. "},
        {"destroy", "C_DestroyObject", "ID_BUTTON_DELETE", "Failed to delete the secret key. "},
        {"token information", "C_GetTokenInfo", "ID_BUTTON_DELETE", "Failed to get token information. "},
    };
    // Counts the passes and goes into the ID of an added key, B1 and then B2, so that no Add is
    // refused for a repeated ID.
    int added = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case reads the list afresh, so rows left by a failed refresh do
        // not carry over.
        keyManager->Destroy();
        keyManager = nullptr;
        OpenKeyManager();
        const wxString button = c.button;
        // Edit and Delete act on a chosen row; Add does not need one.
        if (button != "ID_BUTTON_ADD")
            SelectListRow("ID_LISTCTRL_SECRETKEYS", 0);
        if (button == "ID_BUTTON_DELETE")
            Confirm("Delete Secret Key");
        else
            ExpectProperties([added, &button](wxDialog& dlg) {
                if (button == "ID_BUTTON_ADD")
                    FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYID", &dlg)
                        ->ChangeValue(wxString::Format("B%d", added));
            });
        // Injected as the last step before the press, or the load in OpenKeyManager would meet it.
        RunVexotoken({"fail", c.call, "0x6", "1"});
        PressAndWait(c.button);
        EXPECT_TRUE(Message().StartsWith(c.prefix)) << Message();
        ExpectRest(c.name);
        RunVexotoken({"fail", "--clear"});
        ++added;
        // A deletion can succeed before a later call fails. A key is then added again, so that the
        // next case has a row 0.
        if (Count(ListObjects("secrkey"), "Secret Key Object") == 0)
            AddKey(0, "", "01", "Kept");
    }
}

TEST_F(ObjectManagersTest, PropertiesDefaultsWhenAdding)
{
    std::vector<size_t> draws;
    // Set before the dialog exists, because the ID drawn at opening must be recorded too. The
    // fixed byte 0x42 makes the random value predictable, and draws keeps the length and order of
    // the requests.
    SecretKeyPropertiesDlg::SetRandomSource([&draws](std::uint8_t* bytes, size_t length) {
        draws.push_back(length);
        std::fill(bytes, bytes + length, 0x42);
    });
    SecretKeyPropertiesDlg dlg(host, wxEmptyString, -1, {}, false);
    ExpectDialog("Tovrik - Secret Key Properties", [](wxDialog& shown) {
        // 32 bytes written as two digits each, with 31 blanks between them: 64 + 31 = 95
        // characters.
        EXPECT_EQ(FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYID", &shown)->GetValue().length(), 95u);
        EXPECT_EQ(FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYLABEL", &shown)->GetValue(),
                  "Created by Tovrik");
        EXPECT_FALSE(Enabled("ID_TEXTCTRL_KEYVALUE", &shown));
        // Set Value with Triple DES, then Single DES keeps the first 8 groups.
        auto* setValue = FindControl<wxRadioButton>("ID_RADIOBUTTON_SETVALUE", &shown);
        auto* type = FindControl<wxChoice>("ID_CBX_KEY_TYPE", &shown);
        auto* value = FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYVALUE", &shown);
        // Setting the button from code sends no event, so Choose follows to make the dialog react
        // and fill the value field.
        setValue->SetValue(true);
        Choose(setValue, wxEVT_RADIOBUTTON);
        EXPECT_EQ(value->GetValue(), "00 00 00 00 00 00 00 00");
        type->SetSelection(1);
        Choose(type, wxEVT_CHOICE, 1);
        // Triple DES takes 16 groups: 32 digits and 15 blanks make 47 characters.
        EXPECT_EQ(value->GetValue().length(), 47u);
        value->ChangeValue("11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00");
        type->SetSelection(0);
        Choose(type, wxEVT_CHOICE, 0);
        EXPECT_EQ(value->GetValue(), "11 22 33 44 55 66 77 88");
        type->SetSelection(1);
        Choose(type, wxEVT_CHOICE, 1);
        // The eight groups cut off before are not remembered; going back to 16 fills the end with
        // zeros.
        EXPECT_EQ(value->GetValue(), "11 22 33 44 55 66 77 88 00 00 00 00 00 00 00 00");
        // Default brings back every default.
        PressButton("ID_BUTTON_DEFAULT", &shown);
        PressButton("ID_BUTTON_ADD", &shown);
    });
    ASSERT_EQ(dlg.ShowModal(), wxID_OK);
    EXPECT_EQ(dlg.keyType, CKK_DES);
    EXPECT_EQ(dlg.keyValueLength, 8u);
    // Eight bytes from the random source set above, in the same spaced form that the field uses.
    EXPECT_EQ(dlg.keyValue, "42 42 42 42 42 42 42 42");
    EXPECT_EQ(dlg.keyIdLength, 32u);
    EXPECT_EQ(dlg.label, "Created by Tovrik");
    for (const CK_BBOOL flag : {dlg.modifiable, dlg.usage.derive, dlg.usage.encrypt,
                                dlg.usage.decrypt, dlg.usage.sign, dlg.usage.verify,
                                dlg.usage.wrap, dlg.usage.unwrap})
        EXPECT_EQ(flag, CK_TRUE);
    // The ID at opening, the ID of Default, and the 8-byte value.
    EXPECT_EQ(draws, (std::vector<size_t>{32, 32, 8}));
}

// A worker that meets an exception of any kind ends like a failure: its
// sentence, the buttons, polling and the busy mark given back. The
// exception comes from the main window's "is polling running" answer, which
// every worker asks first; it throws once, on the worker.
TEST_F(ObjectManagersTest, WorkerEndsAnyExceptionLikeAFailure)
{
    WriteDataObject("Kept", "App", "", false);
    // Atomic because the test sets it on the main thread and the worker counts it down.
    std::atomic<int> throwsLeft{0};
    ManagerContext context = MakeContext();
    context.pollingRunning = [&throwsLeft] {
        // The thread is checked first, so questions asked on the main thread do not use up the
        // count. fetch_sub gives the value before the subtraction: at 1 the worker throws, and a
        // later question finds 0 and gets the normal answer.
        if (!wxIsMainThread() && throwsLeft.fetch_sub(1) > 0)
            throw std::runtime_error("injected");
        return true;
    };

    dataManager = new DataObjectManagerDlg(context);
    dataManager->Show();
    SelectListRow("ID_LIST_ITEMS", 0);
    Confirm("Delete Data Object");
    // Armed just before the press, and set to 1 again for every operation, since the one before
    // has used it up.
    throwsLeft = 1;
    PressAndWait("ID_BUTTON_DELETE");
    // The text ends after the prefix: there is no library error whose sentence could follow.
    EXPECT_EQ(Message(), "Failed to delete the data object. ");
    EXPECT_FALSE(Enabled("ID_BUTTON_DELETE", dataManager));  // no row counts as chosen
    EXPECT_TRUE(Enabled("ID_BTN_DELETE_ALL", dataManager));
    ExpectRest("data object delete");
    Confirm("Delete All Data Objects");
    throwsLeft = 1;
    PressAndWait("ID_BTN_DELETE_ALL");
    EXPECT_EQ(Message(), "Failed to delete all data objects. ");
    EXPECT_TRUE(Enabled("ID_BTN_DELETE_ALL", dataManager));
    ExpectRest("data object delete all");
    // The exception came before anything was deleted, so the object survives both attempts.
    EXPECT_EQ(Count(ListObjects("data"), "Data object"), 1);
    dataManager->Destroy();
    dataManager = nullptr;

    // Uses the same context, so the throwing answer serves this manager too.
    keyManager = new SecretKeyManagerDlg(context);
    keyManager->Show();
    AddKey(0, "", "01", "Kept");
    SelectListRow("ID_LISTCTRL_SECRETKEYS", 0);
    Confirm("Delete Secret Key");
    throwsLeft = 1;
    PressAndWait("ID_BUTTON_DELETE");
    EXPECT_EQ(Message(), "Failed to delete the secret key. ");
    // Here the chosen row survives the failure and Delete stays on, while the data object manager
    // above drops its selection.
    for (const char* on : {"ID_BUTTON_ADD", "ID_BUTTON_DELETE", "ID_BUTTON_DELETEALL"})
        EXPECT_TRUE(Enabled(on, keyManager)) << on;
    ExpectRest("secret key delete");
    EXPECT_EQ(Count(ListObjects("secrkey"), "Secret Key Object"), 1);
}

// The slot choice's handler reads the token again in both managers; the
// choice is disabled, so only the program itself could fire it.
TEST_F(ObjectManagersTest, SlotChoiceReadsTheListAgain)
{
    OpenDataManager();
    EXPECT_TRUE(Cells("ID_LIST_ITEMS").empty());
    // Written after the window loaded its list, so only a second read of the token can bring it
    // into view.
    WriteDataObject("Behind", "App", "", false);
    // The choice is disabled, which does not matter here: the event is handed straight to its
    // handler.
    Choose(FindNamedWindow("ID_CBX_SLOT_LIST", dataManager), wxEVT_CHOICE, 0);
    auto cells = Cells("ID_LIST_ITEMS");
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0][1], "Behind");
    ExpectRest("data object slot choice");
    dataManager->Destroy();
    dataManager = nullptr;

    OpenKeyManager();
    EXPECT_TRUE(Cells("ID_LISTCTRL_SECRETKEYS").empty());
    // A key another program made.
    CK_OBJECT_CLASS keyClass = CKO_SECRET_KEY;
    CK_KEY_TYPE keyType = CKK_DES;
    CK_BBOOL yes = CK_TRUE;
    std::uint8_t value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::uint8_t id[] = {0x77};
    char label[] = "Behind";
    CK_ATTRIBUTE create[] = {{CKA_CLASS, &keyClass, sizeof keyClass},
                             {TVL_CKA_SECRET_KEY_TYPE, &keyType, sizeof keyType},
                             {CKA_TOKEN, &yes, 1},
                             {CKA_VALUE, value, sizeof value},
                             {CKA_LABEL, label, 6},
                             {CKA_ID, id, sizeof id}};
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(mwtest::Cryptoki().CreateCryptoObject(mainSession, create, std::size(create), &handle),
              CKR_OK);
    // The list was empty until this event, so the row checked next can only come from the new
    // read.
    Choose(FindNamedWindow("ID_CBX_SLOT_LIST", keyManager), wxEVT_CHOICE, 0);
    cells = Cells("ID_LISTCTRL_SECRETKEYS");
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_EQ(cells[0][0], "Behind");
    EXPECT_EQ(cells[0][3], "77");
    ExpectRest("secret key slot choice");
}

// Tab and Shift+Tab, typed for real, leave the two filtered fields of the
// properties dialog and change nothing in them; the dialog's own focus puts
// the value field's caret back at its start.
TEST_F(ObjectManagersTest, TabLeavesTheFilteredFieldsOfTheProperties)
{
    SecretKeyPropertiesDlg dlg(host, wxEmptyString, -1, {}, false);
    ExpectDialog("Tovrik - Secret Key Properties", [](wxDialog& shown) {
        auto* setValue = FindControl<wxRadioButton>("ID_RADIOBUTTON_SETVALUE", &shown);
        // The value field is disabled until Set Value is chosen, and a disabled field could not
        // take the focus below.
        setValue->SetValue(true);
        Choose(setValue, wxEVT_RADIOBUTTON);
        wxUIActionSimulator keys;
        // Keys go to the window under the pointer when no window manager runs.
        keys.MouseMove(shown.GetScreenRect().GetPosition() + wxPoint(20, 20));
        const struct {
            const char* field;
            const char* next;      // where Tab goes
            const char* previous;  // where Shift+Tab goes
        } cases[] = {
            {"ID_TEXTCTRL_KEYID", "ID_BUTTON_RANDOMIZE", "ID_TEXTCTRL_KEYLABEL"},
            {"ID_TEXTCTRL_KEYVALUE", "ID_CHECKBOX_MODIFIABLE", "ID_RADIOBUTTON_SETVALUE"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.field);
            auto* field = FindControl<wxTextCtrl>(c.field, &shown);
            const wxString before = field->GetValue();
            // Each direction starts again from the field itself, since the press before it has
            // moved the focus away.
            for (const bool backwards : {false, true}) {
                field->SetFocus();
                // The key goes to whatever has the focus, so the test stops here if the field did
                // not get it.
                ASSERT_TRUE(RunUntil([field] { return wxWindow::FindFocus() == field; }));
                keys.Char(WXK_TAB, backwards ? wxMOD_SHIFT : wxMOD_NONE);
                const wxString target = backwards ? c.previous : c.next;
                // The typed key arrives through the event loop, so the focus is polled for. No
                // window may have it for a moment, hence the null check.
                EXPECT_TRUE(RunUntil([&] {
                    wxWindow* focus = wxWindow::FindFocus();
                    return focus != nullptr && focus->GetName() == target;
                })) << (backwards ? "Shift+Tab" : "Tab") << " left the focus on "
                    << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetName() : "nothing");
                // A Tab that the filter let through as text, or that changed the value in another
                // way, would show here.
                EXPECT_EQ(field->GetValue(), before);
            }
        }

        // The dialog's own focus leaves nothing of the value selected and
        // the caret at its start.
        auto* value = FindControl<wxTextCtrl>("ID_TEXTCTRL_KEYVALUE", &shown);
        // Starts from a selection in the middle of the value; otherwise an empty selection at 0
        // would prove nothing.
        value->SetSelection(3, 8);
        wxFocusEvent focus(wxEVT_SET_FOCUS, shown.GetId());
        focus.SetEventObject(&shown);
        shown.ProcessWindowEvent(focus);
        // Start values that no real selection has, so the zeros below must come from the field.
        long from = -1, to = -1;
        value->GetSelection(&from, &to);
        EXPECT_EQ(from, 0);
        EXPECT_EQ(to, 0);
        EXPECT_EQ(value->GetInsertionPoint(), 0);
        shown.Close();
    });
    // The handler ends with Close, which a dialog reports as Cancel.
    EXPECT_EQ(dlg.ShowModal(), wxID_CANCEL);
}

// Through the main window: Actions > Data Object Manager opens it.
TEST_F(ObjectManagersTest, ActionsMenuOpensTheDataObjectManager)
{
    WriteDataObject("From Menu", "App", "", false);
    mwtest::FakeApp app;
    TovrikFrm* frame = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenLoggedInMainWindow(app, frame));
    wxString shown;
    // Copies the message out while the dialog is open. The menu command returns only after the
    // dialog has closed, so the text is ready for the check that follows it.
    ExpectDialog("Tovrik - Data Object Manager", [&](wxDialog& dlg) {
        shown = FindNamedWindow("ID_LBE_MESSAGE", &dlg)->GetLabel();
        EXPECT_EQ(StatusText(frame, 1), "Data Object Manager is currently active . . .");
        dlg.Close();
    });
    ASSERT_TRUE(SendMenuCommand(frame, TovrikFrm::ID_MNU_DATA_OBJECT_MANAGER));
    EXPECT_EQ(shown, "There is only 1 data object found in the token.");
    EXPECT_EQ(StatusText(frame, 1), "Data Object Manager has been closed.");
    // The window must give back the busy mark and the pause it took while the manager was open.
    EXPECT_FALSE(frame->isBusy);
    EXPECT_FALSE(frame->Polling().IsPaused());
    frame->StopPolling();
    frame->Destroy();
}

// A manager open on the second row's token closes when that card is pulled;
// the rebuild selects the first row, and the controls are then those of its
// token (ready, user logged in), not of the row the manager was opened on.
TEST_F(ObjectManagersTest, PulledCardUnderTheManagerLeavesTheFirstRowsControls)
{
    RunVexotoken({"add-reader", "Reader B"});
    // The suffix keeps the two serials apart, for example M7 and M7B.
    RunVexotoken({"insert", "Reader B", "--serial", serial + "B"});
    InitializeCard("Second Card", 1);
    mwtest::FakeApp app;
    TovrikFrm* frame = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenLoggedInMainWindow(app, frame));
    wxTreeItemIdValue cookie;
    wxTreeItemId second = frame->slotTree->GetFirstChild(frame->rootItem, cookie);
    // The first call gives the row of Reader A and sets up the cookie; the second moves on to
    // Reader B.
    second = frame->slotTree->GetNextChild(frame->rootItem, cookie);
    ASSERT_TRUE(second.IsOk());
    frame->slotTree->SelectItem(second);
    ASSERT_EQ(frame->GetSelectedSlotIndex(), 1);
    // The helper presses the Login button for the row selected now, so this logs in on the second
    // card.
    ASSERT_NO_FATAL_FAILURE(LogInSelectedRow(frame));

    // The handler only pulls the card and never closes the dialog. The manager has to be closed by
    // the program itself, or the menu command below would not return.
    ExpectDialog("Tovrik - Data Object Manager",
                 [&](wxDialog&) { RunVexotoken({"remove", "Reader B"}); });
    ASSERT_TRUE(SendMenuCommand(frame, TovrikFrm::ID_MNU_DATA_OBJECT_MANAGER));
    EXPECT_FALSE(frame->isDataObjectManagerOpen);
    // The pulled card's row is gone, so the selection falls back to the first row.
    EXPECT_EQ(frame->GetSelectedSlotIndex(), 0);

    EXPECT_EQ(FindNamedWindow("ID_LBE_INITIALIZE_TOKEN", frame)->GetLabel(),
              "Re-initialize Token");
    // "Logout" is right only for the first token, where the user logged in at the start.
    EXPECT_EQ(FindNamedWindow("ID_LBE_LOG_IN", frame)->GetLabel(), "Logout");
    // The button states that belong to the first row: its user is logged in, so everything but
    // unlocking the PIN is on offer.
    const struct {
        const char* button;
        bool enabled;
    } buttons[] = {{"ID_BTN_INITIALIZE_TOKEN_0", true}, {"ID_BTN_LOG_IN_0", true},
                   {"ID_BTN_CHANGE_PIN_0", true},       {"ID_BTN_RENAME_TOKEN_0", true},
                   {"ID_BTN_CHANGE_SO_PIN_0", true},    {"ID_BTN_UNLOCK_PIN_0", false}};
    for (const auto& button : buttons)
        EXPECT_EQ(Enabled(button.button, frame), button.enabled) << button.button;
    wxMenuBar* menus = frame->GetMenuBar();
    EXPECT_TRUE(menus->IsEnabled(TovrikFrm::ID_MNU_CERTIFICATE_MANAGER));
    EXPECT_TRUE(menus->IsEnabled(TovrikFrm::ID_MNU_DATA_OBJECT_MANAGER));
    frame->StopPolling();
    frame->Destroy();
}

// The Actions menu has no Secret Key Manager entry, but the window's command
// for it still opens the manager on the selected token.
TEST_F(ObjectManagersTest, TheWindowOpensTheSecretKeyManagerWithoutAMenuEntry)
{
    const std::string file = mwtest::TestRoot() + "/secret-key.bin";
    // Sixteen bytes, to match the AES:16 passed to the tool.
    std::ofstream(file, std::ios::binary) << std::string(16, 'k');
    Pkcs11Tool({"--login", "--pin", "1234", "--write-object", file, "--type", "secrkey",
                "--key-type", "AES:16", "--label", "From The Window", "--id", "0a"});
    mwtest::FakeApp app;
    TovrikFrm* frame = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenLoggedInMainWindow(app, frame));
    // Null shows that no menu entry leads to the command, which is why the event is built by hand
    // further down.
    ASSERT_EQ(frame->GetMenuBar()->FindItem(TovrikFrm::ID_MNU_SECRET_KEY_MANAGER), nullptr);

    std::vector<std::vector<wxString>> rows;
    ExpectDialog("Tovrik - Secret Key Manager", [&](wxDialog& dlg) {
        EXPECT_TRUE(frame->isSecretKeyManagerOpen);
        EXPECT_EQ(StatusText(frame, 1), "Secret Key Manager is currently active . . .");
        EXPECT_EQ(FindNamedWindow("ID_LBE_MESSAGE", &dlg)->GetLabel(),
                  "There is only 1 secret key found in the token.");
        auto* list = FindControl<wxListCtrl>("ID_LISTCTRL_SECRETKEYS", &dlg);
        // Only label and type are kept, copied as text because the list is destroyed with the
        // dialog.
        for (long row = 0; row < list->GetItemCount(); ++row)
            rows.push_back({list->GetItemText(row, 0), list->GetItemText(row, 1)});
        dlg.Close();
    });
    // Sent to the window itself. The handler runs the modal manager to its end before
    // ProcessWindowEvent returns, so the closed state can be checked right after.
    wxCommandEvent command(wxEVT_MENU, TovrikFrm::ID_MNU_SECRET_KEY_MANAGER);
    command.SetEventObject(frame);
    frame->ProcessWindowEvent(command);

    EXPECT_EQ(rows, (std::vector<std::vector<wxString>>{{"From The Window", "AES"}}));
    EXPECT_FALSE(frame->isSecretKeyManagerOpen);
    EXPECT_EQ(StatusText(frame, 1), "Secret Key Manager has been closed.");
    EXPECT_FALSE(frame->isBusy);
    EXPECT_FALSE(frame->Polling().IsPaused());
    frame->StopPolling();
    frame->Destroy();
}

}  // namespace
