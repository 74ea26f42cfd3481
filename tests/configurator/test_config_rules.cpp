// The configurator's GUI-free rules: interval and time conversions, the time-slot check,
// the Connect values, store rows and client-ID entries, the progress state.
#include <gtest/gtest.h>

#include <cmath>

#include "configurator/core/uKwDialogs.h"
#include "configurator/core/uTavrioConfigRules.h"
#include "shared/uKwDateTime.h"

namespace tavrio {
namespace {

// A time of day as a fraction of a day of 1440 minutes, the form the settings use; T(19, 5) is
// 1145 / 1440.
double T(int h, int m) { return (h * 60 + m) / 1440.0; }

// ScanIntervalToHours turns milliseconds into whole hours in the spin box's range 0 to 9, and
// HoursToScanInterval multiplies back by 3600000; 5400000 gives 1 hour and saves 3600000, so the
// half hour is lost, and the initial 600000 becomes 0.
TEST(ScanInterval, HoursShownAndSaved) {
  struct Case {
    int64_t stored;
    int shown;
    int32_t saved;
  } cases[] = {
      {600000, 0, 0},              // the initial 10 minutes shows 0 and saves 0
      {5400000, 1, 3600000},       // one and a half hours: remainder dropped
      {3600000, 1, 3600000},
      {3599999, 0, 0},
      {0, 0, 0},
      {-3600000, 0, 0},            // nonsense in the file
      {9 * 3600000LL, 9, 9 * 3600000},
      {36000000, 9, 9 * 3600000},  // above the box's range: its maximum
  };
  for (const Case& c : cases) {
    // Adds the stored value to any failure message so the failing row of the table can be told
    // apart.
    SCOPED_TRACE(c.stored);
    const int shown = ScanIntervalToHours(c.stored);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(HoursToScanInterval(shown), c.saved);
  }
}

// ShowTimeText gives an empty text for each negative value in the table, which marks an empty
// slot, while 0 is midnight and shows as "12:00 AM", so midnight and an empty slot stay distinct.
TEST(TimeText, ValueToEditText) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {-1, ""},        {-0.05, ""},           {-0.5, ""},          {0, "12:00 AM"},
      {0.5, "12:00 PM"}, {T(19, 5), "07:05 PM"}, {T(0, 30), "12:30 AM"}, {T(23, 59), "11:59 PM"},
      {T(9, 0) + 30.0 / 86400, "09:00 AM"},  // seconds are not shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ShowTimeText(c.value), c.text);
  }
}

// TimeFromText reads 12-hour text with or without a blank before the designator and in either
// case, and 24-hour text; anything it cannot read, including an empty or blank text, gives -1, and
// "00:30 PM" reads as half past noon.
TEST(TimeText, EditTextToValue) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {"", -1},           {"07:05 PM", T(19, 5)}, {"7:05pm", T(19, 5)}, {"19:05", T(19, 5)},
      {"12:00 AM", 0},    {"12:00 PM", 0.5},      {"00:30", T(0, 30)},  {"00:30 AM", T(0, 30)},
      {"00:30 PM", T(12, 30)}, {"garbage", -1},   {"25:00", -1},        {"13:00 PM", -1},
      {"  ", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The values are fractions of a day in doubles, so they are compared within a small tolerance
    // rather than exactly.
    EXPECT_NEAR(TimeFromText(c.text), c.value, 1e-9);
  }
}

// The exit check of a slot edit: each input with the text it becomes, or the text shown in
// the rejection message.
TEST(ValidateTime, Table) {
  // Each row gives the outcome of ValidateTimeText: accepted text is trimmed, upper-cased, padded
  // to a two-digit hour and given a designator; rejected text is the same tidied form, which is
  // also what the message quotes. A bare hour of 13 to 24 becomes PM, a bare 00 or 12 becomes AM,
  // and a typed designator wins over the hour, so "20:00 AM" ends as 08:00 AM.
  struct Case {
    const char* typed;
    bool accepted;
    const char* result;  // canonical text, or the rejected text
  } cases[] = {
      {"9:05pm", true, "09:05 PM"},
      {"9:05 p.m.", false, "09:05 P.M."},  // longer than 8 characters
      {"10:30      am", true, "10:30 AM"},
      {"1330", false, "1330"},             // no ":" at position 3
      {"13:30", true, "01:30 PM"},
      {"23:59", true, "11:59 PM"},
      {"24:00", true, "12:00 PM"},         // read as noon
      {"25:00", false, "13:00 PM"},        // rejected when parsing
      {"00:00", true, "12:00 AM"},
      {"12:30", true, "12:30 AM"},         // half past midnight, not noon
      {"3:5", false, "03:5"},
      {"20:00 AM", true, "08:00 AM"},      // the designator typed stays
      {"09:00", true, "09:00 AM"},
      {"7:30", true, "07:30 AM"},
      {"10:30PM", true, "10:30 PM"},
      {"  10:30 pm  ", true, "10:30 PM"},
      {"", true, ""},
      {"   ", true, ""},
      {"ab:cd", false, "AB:CD AM"},
      {"x", false, "X"},
      {":", false, ":"},
      {"12:3", false, "12:3"},
      {"10:30 XM", false, "10:30 XM"},
      {"10:30PMX", false, "10:30 PMX"},
      {"31:00", false, "31:00 AM"},
      {"2x:00", false, "2X:00"},
      {"1a:00 pm", false, "1A:00 PM"},
      {"09:60 AM", false, "09:60 AM"},
      {"00:15 AM", true, "12:15 AM"},
      {"12:00 PM", true, "12:00 PM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const TTimeCheck r = ValidateTimeText(c.typed);
    EXPECT_EQ(r.Accepted, c.accepted);
    if (c.accepted) {
      EXPECT_EQ(r.Text, c.result);
      // Message() is empty for accepted text and otherwise quotes the rejected text.
      EXPECT_EQ(r.Message(), "");
    } else {
      EXPECT_EQ(r.Rejected, c.result);
      EXPECT_EQ(r.Message(), std::string("Invalid date time entered: \"") + c.result + "\"");
    }
  }
}

// Steps of 7 minutes give 206 times spread over the whole day, typed in 24-hour "H:MM" form; each
// must be accepted, and its canonical text read by TimeFromText and shown again by ShowTimeText
// must come back unchanged.
TEST(ValidateTime, AcceptedTextReadsBackToTheSameTime) {
  // Every canonical text the check produces is what ShowTimeText shows for its value.
  for (int minutes = 0; minutes < 1440; minutes += 7) {
    const std::string typed = std::to_string(minutes / 60) + ":" + (minutes % 60 < 10 ? "0" : "") +
                              std::to_string(minutes % 60);
    const TTimeCheck r = ValidateTimeText(typed);
    ASSERT_TRUE(r.Accepted) << typed;
    const double value = TimeFromText(r.Text);
    EXPECT_EQ(ShowTimeText(value), r.Text);
  }
}

// LastUploadText writes month-day-year and a 24-hour time; an upload counts as overdue only when
// it is more than two days old, so exactly two days is not overdue and two days and one second is.
TEST(LastUpload, TextAndOverdue) {
  const TDateTime now = EncodeDateTime({2024, 3, 10, 14, 0, 0, 0});
  EXPECT_EQ(LastUploadText(EncodeDateTime({2024, 3, 8, 9, 5, 7, 0})), "03-08-2024 09:05:07");
  EXPECT_TRUE(LastUploadOverdue(now - 2 - 1.0 / 86400, now));
  EXPECT_FALSE(LastUploadOverdue(now - 1, now));
  EXPECT_FALSE(LastUploadOverdue(now - 2, now));
}

// PrepareConnectValues trims every field in place, puts "localhost" in an empty or blank host and
// 80 in a zero port, and returns the first message that applies: a blank username is reported
// before a blank password, and a blank workstation is allowed.
TEST(ConnectValues, DefaultsAndChecks) {
  struct Case {
    TPrismConnectValues in;
    const char* message;
    const char* host;
    int port;
  } cases[] = {
      {{" prism ", 8080, " admin ", " pw ", " ws "}, "", "prism", 8080},
      {{"", 0, "admin", "pw", "ws"}, "", "localhost", 80},
      {{"   ", 0, "admin", "pw", ""}, "", "localhost", 80},
      {{"h", 1, "  ", "pw", "ws"}, MsgEnterPrismUsername, "h", 1},
      {{"h", 1, "", "", "ws"}, MsgEnterPrismUsername, "h", 1},
      {{"h", 1, "admin", "  ", "ws"}, MsgEnterPrismPassword, "h", 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.in.Username + "/" + c.in.Password);
    EXPECT_EQ(PrepareConnectValues(c.in), c.message);
    EXPECT_EQ(c.in.Host, c.host);
    EXPECT_EQ(c.in.Port, c.port);
  }
  // A separate check for the trimmed username, password and workstation, which the table does not
  // compare.
  TPrismConnectValues v{" h ", 1, " admin ", " pw ", " ws "};
  PrepareConnectValues(v);
  EXPECT_EQ(v.Username, "admin");
  EXPECT_EQ(v.Password, "pw");
  EXPECT_EQ(v.Workstation, "ws");
}

// Builds a stored client-ID list with the '|' delimiter, each entry written as
// "subsidiary.store=clientID".
TStringList ClientIDs(std::initializer_list<const char*> entries) {
  TStringList l;
  l.Delimiter = '|';
  for (const char* e : entries) l.Add(e);
  return l;
}

TEST(StoreRows, ValuesFromPrismRowAndStoredClientID) {
  TStringList row;
  for (const char* line : {"sid=600000000000100003", "store_number=3", "store_code=003", "store_name=Harbour",
                           "subsidiary_sid=500000000000000001", "subsidiary_number=1", "subsidiary_name=Main"})
    row.Add(line);
  // The client ID is looked up by the key subsidiary_number.store_number, here "1.3", so "1.12=X"
  // belongs to another store.
  const TStoreRowData d = StoreRowFromPrism(row, ClientIDs({"1.12=X", "1.3=K12"}));
  EXPECT_EQ(d.SbsNo, "1");
  EXPECT_EQ(d.SbsName, "Main");
  EXPECT_EQ(d.SbsSID, "500000000000000001");
  EXPECT_EQ(d.StoreNo, "3");
  EXPECT_EQ(d.StoreCode, "003");
  EXPECT_EQ(d.StoreName, "Harbour");
  EXPECT_EQ(d.StoreSID, "600000000000100003");
  EXPECT_EQ(d.ClientID, "K12");
  // The key is compared as text: "1.30" and "01.3" do not match "1.3", so the row gets no client
  // ID.
  EXPECT_EQ(StoreRowFromPrism(row, ClientIDs({"1.30=K12", "01.3=K"})).ClientID, "");
}

// With a complete store list the rows replace the whole list: old entries not given again are
// dropped, keys and IDs are trimmed, a row with a blank ID writes no entry, and two stores may
// share one ID.
TEST(ClientIDRows, CompleteStoreListRebuildsTheList) {
  TStringList ids = ClientIDs({"1.3=OLD", "9.9=GONE"});
  RowsToClientIDList({{"1", "3", " K12 "}, {"1", "12", "K12"}, {"2", "1", "   "}, {" 2 ", " 5 ", "A B"}}, true, ids);
  EXPECT_EQ(ids.Items(), (std::vector<std::string>{"1.3=K12", "1.12=K12", "2.5=A B"}));
  // The entry holding a blank is quoted in the delimited text.
  EXPECT_EQ(ids.DelimitedText(), "1.3=K12|1.12=K12|\"2.5=A B\"");
}

// With an incomplete list each row only replaces its own store's entry: an empty ID removes "1.3",
// "2.1" is updated where it stands and the new "1.4" goes at the end.
TEST(ClientIDRows, IncompleteGridKeepsStoresItDoesNotShow) {
  // No rows at all (Prism not reached): the stored list is kept as it is.
  TStringList ids = ClientIDs({"1.3=K12", "2.1=Z9"});
  RowsToClientIDList({}, false, ids);
  EXPECT_EQ(ids.Items(), (std::vector<std::string>{"1.3=K12", "2.1=Z9"}));
  // Some rows (the load broke off): they speak for their own stores only.
  RowsToClientIDList({{"1", "3", ""}, {"1", "4", " N4 "}, {"2", "1", "Z10"}}, false, ids);
  EXPECT_EQ(ids.Items(), (std::vector<std::string>{"2.1=Z10", "1.4=N4"}));
}

TEST(Progress, BarAppearsWithAMaximumAndWrapsAtIt) {
  TKwRecordingDialogs rec;
  // The progress object comes from the recording dialogs installed above, so titles and status
  // texts are recorded by kind and read back through Texts.
  auto p = Dialogs().CreateProgress();
  // An update before any maximum leaves the bar hidden and the position at 0.
  p->UpdateGauge("before any maximum");
  EXPECT_FALSE(p->BarVisible());
  EXPECT_EQ(p->Position(), 0);
  p->SetTitle("Loading 25 vendors");
  // 25 / 10 + 1 is 3 in integer arithmetic, so five updates run 1, 2, 3 and wrap to 1, 2.
  p->SetMax(25 / 10 + 1);
  EXPECT_TRUE(p->BarVisible());
  std::vector<int> positions;
  for (int i = 0; i < 5; ++i) {
    p->UpdateGauge("V" + std::to_string(i));
    positions.push_back(p->Position());
  }
  EXPECT_EQ(positions, (std::vector<int>{1, 2, 3, 1, 2}));
  EXPECT_EQ(rec.Texts(TKwRecordingDialogs::rkProgressTitle), (std::vector<std::string>{"Loading 25 vendors"}));
  EXPECT_EQ(rec.Texts(TKwRecordingDialogs::rkProgressStatus).back(), "V4");
  p->SetMax(0);
  EXPECT_TRUE(p->BarVisible());  // a zero maximum does not hide it again
}

TEST(Progress, CancelAsksAndRecordsTheAnswer) {
  TKwRecordingDialogs rec;
  auto p = Dialogs().CreateProgress();
  // Answers are used in order: the first Cancel gets No and leaves no abort, the second gets Yes
  // and requests it; both ask with Yes and No buttons.
  rec.Answers = {mrNo, mrYes};
  p->CancelClick();
  EXPECT_FALSE(p->AbortRequested());
  p->CancelClick();
  EXPECT_TRUE(p->AbortRequested());
  EXPECT_EQ(rec.Messages(), (std::vector<std::string>{"Abort process?", "Abort process?"}));
  EXPECT_EQ(rec.Records[0].Buttons, mbYesNo);
}

TEST(DialogsSeam, WaitBoxesAreRecordedAndClosedAndTheFallbackAnswers) {
  {
    TKwRecordingDialogs rec;
    {
      // A wait box counts as open while its TWaitMessage lives and is closed when the object goes
      // out of scope.
      TWaitMessage w("Loading stores, please wait...");
      EXPECT_EQ(rec.OpenWaitBoxes(), 1);
    }
    EXPECT_EQ(rec.OpenWaitBoxes(), 0);
    EXPECT_EQ(rec.WaitBoxes(), (std::vector<std::string>{"Loading stores, please wait..."}));
    // With the recorder installed and no answers queued, this Yes/No question returns Yes.
    EXPECT_EQ(MessageDlg("Continue?", mtConfirmation, mbYesNo), mrYes);
  }
  // Nothing installed: nothing blocks, the default answer comes back.
  EXPECT_EQ(MessageDlg("x", mtError, mbOKCancel), mrOk);
  EXPECT_EQ(MessageDlg("x", mtConfirmation, mbNo | mbCancel), mrNo);
}

}  // namespace
}  // namespace tavrio
