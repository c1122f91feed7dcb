# A pool of background jobs, at most pool_jobs (default 2) at a time, for
# the scripts that run many long programs (scripts/fuzz, scripts/memcheck).
# Source it, then:
#
#   pool_jobs=N                   how many jobs may run at once
#   pool_run NAME COMMAND [ARG...]  waits for a free slot, then runs COMMAND
#                                 in the background as NAME
#   pool_wait                     waits for every job; pool_failed then holds
#                                 the NAMEs whose command failed, in the order
#                                 they were started; status 1 when any did
pool_jobs=${pool_jobs:-2}
pool_pids=()
pool_names=()
pool_failed=()

pool_run() {
  local name=$1
  shift
  # A job that ends here is reaped; its status is read again by pool_wait.
  while [ "$(jobs -rp | wc -l)" -ge "$pool_jobs" ]; do wait -n || true; done
  "$@" &
  pool_pids+=($!)
  pool_names+=("$name")
}

pool_wait() {
  local i
  for i in "${!pool_pids[@]}"; do
    wait "${pool_pids[$i]}" || pool_failed+=("${pool_names[$i]}")
  done
  pool_pids=()
  pool_names=()
  [ ${#pool_failed[@]} -eq 0 ]
}
