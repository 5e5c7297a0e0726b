-- One alert per video (alerts_video_uniq) already makes every pair of
-- video and rule unique, so the table's first uniqueness constraint on
-- (video_id, rule_id) only cost an index entry on every alert written: a
-- channel's first judging inserts hundreds of alerts and re-fires many of
-- them at once, and each re-fire (which moves triggered_at, an indexed
-- column) writes a new entry into every index of the table.
ALTER TABLE alerts DROP CONSTRAINT IF EXISTS alerts_video_id_rule_id_key;
