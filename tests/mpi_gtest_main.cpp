// GoogleTest main for tests that run under mpiexec: MPI is started around the
// tests, and only process 0 prints the results (all processes run every test, each
// test in a directory that all processes share).
#include <gtest/gtest.h>
#include <mpi.h>

#include "test_directory.h"

int main(int argc, char** argv) {
  // As the program starts it: process 0 may listen for failures on a thread of its own.
  int threadLevel = MPI_THREAD_SINGLE;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &threadLevel);
  ::testing::InitGoogleTest(&argc, argv);
  hydmo::test::UseTestDirectories();
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  if (rank != 0) {
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  int failed = RUN_ALL_TESTS();
  // The job fails when any process failed.
  int anyFailed = 0;
  MPI_Allreduce(&failed, &anyFailed, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  MPI_Finalize();
  return anyFailed;
}
