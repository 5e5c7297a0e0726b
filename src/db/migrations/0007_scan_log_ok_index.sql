-- The signal check asks for the newest successful scan after every run;
-- with this index that is one probe instead of a scan of the whole log.
CREATE INDEX IF NOT EXISTS scan_logs_ok_finished_idx ON scan_logs (finished_at) WHERE status = 'ok';
