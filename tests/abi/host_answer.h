/* One call's answer, as the C hosts of these tests wait for it: pass
 * on_answer and a struct answer set to ANSWER_INIT, then await_answer. */
#pragma once

#include <pthread.h>

struct answer {
  pthread_mutex_t mutex;
  pthread_cond_t done;
  int called; /* how many times the callback ran */
  int status;
  pthread_t thread; /* the callback's thread */
};

#define ANSWER_INIT {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, 0}

static inline void on_answer(void* context, int status) {
  struct answer* a = context;
  pthread_mutex_lock(&a->mutex);
  a->called++;
  a->status = status;
  a->thread = pthread_self();
  pthread_cond_signal(&a->done);
  pthread_mutex_unlock(&a->mutex);
}

/* Waits for the first answer and returns its status. */
static inline int await_answer(struct answer* a) {
  pthread_mutex_lock(&a->mutex);
  while (!a->called) pthread_cond_wait(&a->done, &a->mutex);
  int status = a->status;
  pthread_mutex_unlock(&a->mutex);
  return status;
}
