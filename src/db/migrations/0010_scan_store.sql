-- The velocity order's check of new snapshots at a cost that follows the
-- number of new snapshots, not the size of the videos table.
--
-- New snapshots: each is compared with its video's last scan through a
-- probe of the videos' primary key. As a join the kept plan was whatever
-- suited the first statement of the connection (a hash over every video
-- after a deep scan, kept for the short ones).
CREATE OR REPLACE FUNCTION video_velocity_order_new_snapshots() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    PERFORM video_velocity_order_refresh(ARRAY(
        SELECT DISTINCT c.video_id FROM changed c
        WHERE c.scanned_at <= (SELECT v.last_seen_at FROM videos v WHERE v.id = c.video_id)
                              - INTERVAL '45 minutes'));
    RETURN NULL;
END
$$;
