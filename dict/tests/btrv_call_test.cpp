// The call layer: requester settings, the one call, file existence, status
// texts and the standard messages.
#include "dict/tests/dict_test_util.h"
#include "engine/remote.h"
#include "engine/tests/pg_server.h"
#include "engine/tests/test_util.h"

namespace vel::dict::test {
namespace {

using CallLayer = LayerTest;

// With the settings file missing (its folder does not exist either), the load still returns 0 and
// counts as loaded, and every field keeps its default: 5 repeats, 500 sleep, lock bias 400 with no
// wait, and an empty host.
TEST_F(CallLayer, MissingSettingsFileLeavesTheDefaults) {
  EXPECT_EQ(RequesterLoad(dir.File("absent/zqreq.ini").c_str()), 0);
  EXPECT_TRUE(RequesterLoaded());
  const RequesterSettings& s = Requester();
  EXPECT_EQ(s.req_type, 0);
  EXPECT_EQ(s.rep_count, 5);
  EXPECT_EQ(s.sleep_time, 500);
  EXPECT_EQ(s.random_time, 0);
  EXPECT_EQ(s.disable_concurrent, 0);
  EXPECT_EQ(s.lock_bias, 400);
  EXPECT_EQ(s.lock_wait, 0);
  EXPECT_EQ(s.op_rep_count, 5);
  EXPECT_EQ(s.op_sleep_time, 500);
  EXPECT_EQ(s.host, "");
}

// Keys are matched regardless of case ("sleeptime"), spaces around '=' are allowed, the ';' line
// is skipped without failing the load, and the HOST value is stored upper-cased.
TEST_F(CallLayer, EverySettingIsRead) {
  ASSERT_EQ(LoadSettings("; requester\n"
                         "REPCOUNT = 7\n"
                         "sleeptime=250\n"
                         "RANDOMTIME = 40\n"
                         "DSBLCNTRN = 1\n"
                         "PORT = 3351\n"
                         "MAPTYPE = 2\n"
                         "BUFSIZE = 4096\n"
                         "OPREPCOUNT = 3\n"
                         "OPSLEEPTIME = 20\n"
                         "HOST = srv01\n"),
            0);
  const RequesterSettings& s = Requester();
  EXPECT_EQ(s.rep_count, 7);
  EXPECT_EQ(s.sleep_time, 250);
  EXPECT_EQ(s.random_time, 40);
  EXPECT_EQ(s.disable_concurrent, 1);
  EXPECT_EQ(s.port, 3351);
  EXPECT_EQ(s.map_type, 2);
  EXPECT_EQ(s.buf_size, 4096);
  EXPECT_EQ(s.op_rep_count, 3);
  EXPECT_EQ(s.op_sleep_time, 20);
  EXPECT_EQ(s.host, "SRV01");
  // A second load starts from the defaults again.
  ASSERT_EQ(LoadSettings("PORT = 1\n"), 0);
  // Only PORT was given, yet REPCOUNT is back to 5 and HOST is empty again.
  EXPECT_EQ(Requester().rep_count, 5);
  EXPECT_EQ(Requester().host, "");
}

// Each case is a fresh load, so it starts from the defaults. N and W, or the words "no wait" and
// "wait", pick bias 400 without waiting or bias 300 with waiting; an unknown value or an empty one
// keeps the defaults.
TEST_F(CallLayer, LockTypeChoosesBiasAndWait) {
  struct Case {
    const char* value;
    int bias;
    int wait;
  } cases[] = {{"N", 400, 0}, {"no wait", 400, 0}, {"W", 300, 1}, {"wait", 300, 1}, {"X", 400, 0}, {"", 400, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(LoadSettings(std::string("LOCKTYPE = ") + c.value + "\n"), 0);
    EXPECT_EQ(Requester().lock_bias, c.bias) << c.value;
    EXPECT_EQ(Requester().lock_wait, c.wait) << c.value;
  }
  // Anything but N or W leaves what is there.
  ASSERT_EQ(LoadSettings("LOCKTYPE = W\nLOCKTYPE = X\n"), 0);
  // X comes after W in the same file, so the 300 set by W stays rather than going back to 400.
  EXPECT_EQ(Requester().lock_bias, 300);
}

// With no path, the load reads zqreq.ini from the current directory, so the test switches into a
// folder that holds one.
TEST_F(CallLayer, WithoutAPathTheSettingsComeFromZqreqIni) {
  TempDir other;
  other.Write("zqreq.ini", "REPCOUNT = 9\n");
  ChangeDir in(other.path());
  ASSERT_EQ(RequesterLoad(), 0);
  EXPECT_EQ(Requester().rep_count, 9);
}

// REQTYPE 2 makes the load fail and leaves the requester unloaded, but the HOST from the same file
// is still stored, upper-cased.
TEST_F(CallLayer, RemoteRequesterCannotBeLoaded) {
  EXPECT_NE(LoadSettings("REQTYPE = 2\nHOST = srv01\n"), 0);
  EXPECT_FALSE(RequesterLoaded());
  EXPECT_EQ(Requester().host, "SRV01");
  uint8_t pos[engine::kPositionBlockSize] = {};
  uint32_t length = 0;
  // Each call tries the same settings again and fails the same way.
  EXPECT_EQ(BtrvCall(engine::kOpGetFirst, pos, nullptr, &length, nullptr, 0, 0), kStatusNoRequester);
  // The failed call does not leave the requester marked as loaded.
  EXPECT_FALSE(RequesterLoaded());

  std::unique_ptr<BtrvFile> f;
  // Opening fails with the same status before any file exists, and the out pointer stays null.
  EXPECT_EQ(BtrvFile::Open(&f, "data.dbt", 0, 100, 10, 0), kStatusNoRequester);
  EXPECT_EQ(f, nullptr);
  // The message comes from the last call recorded by the failed Open: its file name, status -13
  // and operation 0. The parts are joined by '|' as title, file, status with text, and operation.
  BtrvShowError("T");
  ASSERT_EQ(Observed().messages.size(), 1u);
  EXPECT_EQ(Observed().messages[0].second,
            Oem("T|Файл: data.dbt|(-13) Невозможно инициализировать DLL реквестора|Операция 0"));
}

TEST_F(CallLayer, RemoteRequesterServesDollarPathsFromTheServer) {
  VEL_REQUIRE_SERVER();
  engine::RemoteDisconnect();  // the settings file alone makes the connection
  const std::string& socket = engine::test::PgServer::Get(nullptr)->socket_dir();
  // REQTYPE 1, together with the server's socket folder, database and user, is enough to connect.
  ASSERT_EQ(LoadSettings("REQTYPE = 1\nSOCKETDIR = " + socket + "\nDATABASE = postgres\nDBUSER = vel\n"), 0);
  EXPECT_TRUE(RequesterLoaded());
  // The process id in the name keeps parallel runs from creating the same remote file.
  std::string name = "$dict/remote" + std::to_string(::getpid()) + ".dbt";
  // The creation buffer describes a single key: a 4-byte extended integer.
  std::string block = engine::test::Block(8, 0, {{{1, 4, engine::kKeyExtended, engine::kTypeInteger}}});
  uint32_t length = uint32_t(block.size());
  // The file name travels in the key buffer with its terminating NUL, and the key length counts
  // that NUL.
  std::string key = name + '\0';
  ASSERT_EQ(BtrvCall(engine::kOpCreate, nullptr, block.data(), &length, key.data(), uint8_t(key.size()), 0), 0);
  EXPECT_TRUE(BtrvFileExists(name));
  EXPECT_FALSE(BtrvFileExists("$dict/absent.dbt"));
  // Only names that begin with '$' go to the server; a plain local path is looked up on disk.
  EXPECT_FALSE(BtrvFileExists(dir.File("remote.dbt")));  // other paths stay local
  // Back on the local requester the same name is a local one, and absent.
  ASSERT_EQ(LoadSettings(""), 0);
  // The empty settings text switches back to the local requester, where the '$' name is an
  // ordinary local name and no such file exists.
  EXPECT_FALSE(BtrvFileExists(name));
  // A server that does not answer: the load fails, and so does every call.
  EXPECT_NE(LoadSettings("REQTYPE = 1\nSOCKETDIR = " + dir.path() + "\n"), 0);
  // The failed load also fails a call that has no position block.
  EXPECT_EQ(BtrvCall(engine::kOpGetFirst, nullptr, nullptr, &length, nullptr, 0, 0), kStatusNoRequester);
}

TEST_F(CallLayer, OnlyClientZeroIsServed) {
  // The fake transport answers from a script of statuses and records each call it receives.
  UseFakeTransport({7});
  uint8_t pos[engine::kPositionBlockSize] = {};
  uint32_t length = 0;
  // Client id 1 is refused before the transport is reached, so no call is recorded.
  EXPECT_EQ(BtrvCall(engine::kOpGetFirst, pos, nullptr, &length, nullptr, 0, 0, 1), kStatusClientRefused);
  EXPECT_TRUE(Observed().calls.empty());
  // Client 0 reaches the transport, whose status comes back sign-extended.
  Observed().script = {-5};
  EXPECT_EQ(BtrvCall(engine::kOpGetFirst, pos, nullptr, &length, nullptr, 0, 0, 0), -5);
  // The session ends with operation 25 and nothing else.
  BtrvEndSessions();
  // Two calls are recorded: the get-first for client 0 and the one that ends the session.
  ASSERT_EQ(Observed().calls.size(), 2u);
  EXPECT_EQ(Observed().calls[1].operation, 25);
  EXPECT_FALSE(Observed().calls[1].position_block);
  EXPECT_EQ(Observed().calls[1].data_length, 0u);
}

// With the local requester a leading '$' is part of the file name, not a server marker.
// "$plain.dbt" does not find plain.dbt, "data.dbt" does not find "$data.dbt", and "$DATA.DBT"
// finds "$data.dbt".
TEST_F(CallLayer, DollarPathsAreLocalNamesWithTheLocalRequester) {
  dir.Write("$data.dbt", "x");
  dir.Write("plain.dbt", "x");
  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {dir.File("$data.dbt"), true}, {dir.File("$DATA.DBT"), true}, {dir.File("$plain.dbt"), false},
      {dir.File("data.dbt"), false}, {dir.File("plain.dbt"), true}, {"$data.dbt", true},
      {"$missing.dbt", false},
  };
  // The relative "$data.dbt" and "$missing.dbt" cases are resolved against the current directory.
  ChangeDir in(dir.path());
  for (const Case& c : cases) EXPECT_EQ(BtrvFileExists(c.path), c.exists) << c.path;
}

// Statuses 1 to 103 come from a table in which gaps such as 33, 57, 70 and 100 give an empty text.
// Status 0 is also empty. Anything from 104 up, and negatives other than -13 to -16, give the
// unknown-status text. The text for 62 ends with a space.
TEST(StatusText, TableAndRequesterCodes) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {0, ""},
      {1, "Код операции"},
      {4, "Значение ключа не найдено"},
      {9, "Конец файла"},
      {23, "Длина блока позиционирования не 128 байтов"},
      {33, ""},
      {46, "Обновление файла, доступного для чтения"},
      {57, ""},
      {62, "Неверен дескриптор "},
      {70, ""},
      {84, "Запись захвачена"},
      {95, "Сеанс прекратился"},
      {100, ""},
      {103, "Велико смещение элемента записи"},
      {104, "Неизвестный статус"},
      {250, "Неизвестный статус"},
      {-1, "Неизвестный статус"},
      {-12, "Неизвестный статус"},
      {-13, "Невозможно инициализировать DLL реквестора"},
      {-14, "Неверный хендл клиента"},
      {-15, "Неверный id клиента"},
      {-16, "Нет больше свободных слотов для id клиента"},
      {-17, "Неизвестный статус"},
  };
  for (const Case& c : cases) EXPECT_EQ(BtrvStatusText(c.status), Oem(c.text)) << c.status;
  // System texts cover only -1 to -3; every other status, including 0 and the requester codes,
  // gives null.
  EXPECT_EQ(SystemStatusText(-1), Oem("Недостаточно памяти"));
  EXPECT_EQ(SystemStatusText(-2), Oem("Внутреннее переполнение"));
  EXPECT_EQ(SystemStatusText(-3), Oem("Неверный параметр"));
  for (int status : {0, 4, -4, -13}) EXPECT_EQ(SystemStatusText(status), nullptr) << status;
}

using ErrorMessage = LayerTest;

// The file name depends on the operation: 19, 20, 21 and 1419 show an empty name even though the
// last name is set, while 412 still shows it.
TEST_F(ErrorMessage, NamesTheFileByOperation) {
  struct Case {
    int status;
    int operation;
    const char* expected;
  } cases[] = {
      {12, 0, "Ошибка|Файл: clients.dbt|(12) Файл не найден|Операция 0"},
      {3, 1, "Ошибка|Файл: clients.dbt|(3) Файл не открыт|Операция 1"},
      {25, 14, "Ошибка|Файл: clients.dbt|(25) Невозможно создать файл|Операция 14"},
      {9, 6, "Ошибка|Файл: clients.dbt|(9) Конец файла|Операция 6"},
      {84, 412, "Ошибка|Файл: clients.dbt|(84) Запись захвачена|Операция 412"},
      {37, 19, "Ошибка|Файл: |(37) Транзакция уже начата|Операция 19"},
      {85, 1419, "Ошибка|Файл: |(85) Файл захвачен|Операция 1419"},
      {39, 20, "Ошибка|Файл: |(39) Транзакция не была начата|Операция 20"},
      {39, 21, "Ошибка|Файл: |(39) Транзакция не была начата|Операция 21"},
      {33, 5, "Ошибка|Файл: clients.dbt|(33) |Операция 5"},
      {250, 5, "Ошибка|Файл: clients.dbt|(250) Неизвестный статус|Операция 5"},
      {-3, 5, "Ошибка|Файл: clients.dbt|(-3) Неверный параметр|Операция 5"},
  };
  for (const Case& c : cases) {
    Observed().messages.clear();
    SetLastFileName("clients.dbt");
    SetLastStatus(c.status);
    SetLastOperation(c.operation);
    BtrvShowError(Oem("Ошибка"));
    ASSERT_EQ(Observed().messages.size(), 1u) << c.operation;
    EXPECT_EQ(Observed().messages[0].first, MessageKind::kError);
    EXPECT_EQ(Observed().messages[0].second, Oem(c.expected)) << c.operation;
  }
  // None of these statuses ends the program.
  EXPECT_TRUE(Observed().exits.empty());
  // Nothing to show after a success.
  Observed().messages.clear();
  // After a successful call BtrvShowError stays silent.
  SetLastStatus(0);
  BtrvShowError("T");
  EXPECT_TRUE(Observed().messages.empty());
}

// Worked example: with a 60-character name and an 80-character title the message runs past 150, so
// the name becomes "..." plus its last 13 characters. A name of 16 characters or fewer is never
// cut, since "..." plus 13 would be no shorter.
TEST_F(ErrorMessage, LongNamesAreShortenedOnlyWhenTheMessageIsTooWide) {
  std::string name60 = "/data/accounts/" + std::string(32, 'a') + "/book2024.dbt";
  ASSERT_EQ(name60.size(), 60u);
  std::string end_text = Oem("Конец файла");  // 11 characters
  struct Case {
    std::string name;
    size_t title_length;
    bool shortened;
  } cases[] = {
      {name60, 80, true},
      {name60, 150 - 26 - 60 - 11, false},  // exactly 150
      {name60, 150 - 26 - 60 - 11 + 1, true},
      {std::string(16, 'n'), 120, false},  // 16 characters are never cut
      {std::string(17, 'n'), 120, true},
  };
  for (const Case& c : cases) {
    Observed().messages.clear();
    std::string title(c.title_length, 'T');
    SetLastFileName(c.name);
    SetLastStatus(9);
    SetLastOperation(6);
    BtrvShowError(title);
    // For name60 the shortened form is ".../book2024.dbt", which is checked once more after the
    // loop.
    std::string shown = c.shortened ? "..." + c.name.substr(c.name.size() - 13) : c.name;
    ASSERT_EQ(Observed().messages.size(), 1u);
    EXPECT_EQ(Observed().messages[0].second,
              title + "|" + Oem("Файл: ") + shown + "|(9) " + end_text + "|" + Oem("Операция 6"))
        << c.name.size() << " " << c.title_length;
  }
  EXPECT_EQ("..." + name60.substr(47), ".../book2024.dbt");
}

// For operations 0, 1 and 14, a no-memory status first raises the out-of-memory notice and then
// the usual error. Operation 5 raises only the error.
TEST_F(ErrorMessage, OutOfMemoryOnOpenCloseOrCreateShowsTheNoticeFirst) {
  for (int operation : {0, 1, 14, 5}) {
    Observed().messages.clear();
    SetLastFileName("f.dbt");
    SetLastStatus(kStatusNoMemory);
    SetLastOperation(operation);
    BtrvShowError("T");
    std::string error = Oem("T|Файл: f.dbt|(-1) Недостаточно памяти|Операция ") + std::to_string(operation);
    if (operation == 5) {
      ASSERT_EQ(Observed().messages.size(), 1u);
      EXPECT_EQ(Observed().messages[0].second, error);
      continue;
    }
    ASSERT_EQ(Observed().messages.size(), 2u) << operation;
    EXPECT_EQ(Observed().messages[0].first, MessageKind::kOutOfMemory);
    EXPECT_EQ(Observed().messages[0].second, Oem("~Не хватает памяти для работы программы~ нажмите ~ESC~"));
    EXPECT_EQ(Observed().messages[1].first, MessageKind::kError);
    EXPECT_EQ(Observed().messages[1].second, error);
  }
}

// Status 95 still shows the full message, and only afterwards is exit code 1 recorded.
TEST_F(ErrorMessage, SessionEndEndsTheProgramAfterTheMessage) {
  SetLastFileName("f.dbt");
  SetLastStatus(kStatusSessionEnded);
  SetLastOperation(5);
  BtrvShowError("T");
  ASSERT_EQ(Observed().messages.size(), 1u);
  EXPECT_EQ(Observed().messages[0].second, Oem("T|Файл: f.dbt|(95) Сеанс прекратился|Операция 5"));
  EXPECT_EQ(Observed().exits, std::vector<int>{1});

  // BtrvShowStatus prints only the title and the status with its text, with no file or operation,
  // and also exits on status 95.
  BtrvShowStatus("S", kStatusSessionEnded);
  EXPECT_EQ(Observed().messages.back().second, Oem("S|(95) Сеанс прекратился"));
  EXPECT_EQ(Observed().exits, (std::vector<int>{1, 1}));
}

// Here the given status is used directly instead of the last recorded one. Its text comes from the
// status table, the system texts (-2) or the requester texts (-13).
TEST_F(ErrorMessage, ShowStatusPutsTheStatusUnderTheTitle) {
  struct Case {
    int status;
    const char* expected;
  } cases[] = {
      {250, "Файл не создан|(250) Неизвестный статус"},
      {33, "Файл не создан|(33) "},
      {-13, "Файл не создан|(-13) Невозможно инициализировать DLL реквестора"},
      {-2, "Файл не создан|(-2) Внутреннее переполнение"},
  };
  for (const Case& c : cases) {
    Observed().messages.clear();
    BtrvShowStatus(Oem("Файл не создан"), c.status);
    ASSERT_EQ(Observed().messages.size(), 1u);
    EXPECT_EQ(Observed().messages[0].second, Oem(c.expected));
  }
  EXPECT_TRUE(Observed().exits.empty());
}

// SaveLastCall captures the file name, status and operation together, and RestoreLastCall brings
// all three back over later changes.
TEST_F(ErrorMessage, SavedLastCallComesBack) {
  SetLastFileName("first.dbt");
  SetLastStatus(4);
  SetLastOperation(5);
  LastCall saved = SaveLastCall();
  SetLastFileName("second.dbt");
  SetLastStatus(0);
  SetLastOperation(20);
  RestoreLastCall(saved);
  EXPECT_EQ(LastStatus(), 4);
  EXPECT_EQ(LastOperation(), 5);
  EXPECT_EQ(LastFileName(), "first.dbt");
  // No file object was ever recorded, so the restored last file is null.
  EXPECT_EQ(LastFile(), nullptr);
}

}  // namespace
}  // namespace vel::dict::test
