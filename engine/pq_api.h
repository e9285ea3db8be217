// libpq, loaded when the first server file is used. Linking it would make
// every start of every program with the record manager load libpq and its
// chain of libraries (TLS, Kerberos, LDAP: some milliseconds a start),
// though most of them only ever open local files; and a machine without
// libpq could not run them at all.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>

namespace vel::engine {

#define VEL_PQ_FUNCTIONS(X)                                                                     \
  X(PQbackendPID) X(PQclear) X(PQcmdStatus) X(PQconnectdb) X(PQconsumeInput) X(PQenterPipelineMode) \
  X(PQerrorMessage) X(PQexec) X(PQexecPrepared) X(PQexitPipelineMode) X(PQfinish) X(PQfreemem)     \
  X(PQgetResult) X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQnotifies) X(PQntuples)             \
  X(PQpipelineSync) X(PQprepare) X(PQresultErrorField) X(PQresultStatus) X(PQsendQueryParams)        \
  X(PQsendQueryPrepared) X(PQsetNoticeProcessor) X(PQsocket) X(PQstatus) X(PQtransactionStatus)

// The functions of libpq the server storage calls, by their own names.
struct PqApi {
#define VEL_PQ_MEMBER(name) decltype(&::name) name = nullptr;
  VEL_PQ_FUNCTIONS(VEL_PQ_MEMBER)
#undef VEL_PQ_MEMBER
};

// Loads libpq from `library` (a file name dlopen searches for, or a path)
// and answers its functions; null when it cannot be loaded or lacks one of
// them (*why then says which). Each call loads anew: for tests. The library
// stays loaded for the life of the process.
std::unique_ptr<const PqApi> LoadPqFrom(const char* library, std::string* why);

// libpq as this process uses it: loaded once, from VEL_LIBPQ when that is
// set, else libpq.so.5; null while it cannot be loaded (the next call
// tries again), with the reason in *why.
const PqApi* Pq(std::string* why = nullptr);

}  // namespace vel::engine
