-- A video's snapshots go with it through one delete per statement, as its
-- derived rows do, instead of a foreign key.
--
-- The key cost a lookup of the video and a lock on it for every snapshot
-- a scan stores, thousands on a deep scan, for rows whose video the same
-- statement has just written and locked: the scan is the only writer of
-- snapshots, and it writes them for the ids its own upsert returned. A
-- transaction deleting such a video waits for that lock, so its delete
-- below sees the scan's snapshots. Removing a video's snapshots one video
-- at a time was also most of the cost of deleting a large channel.
ALTER TABLE video_stats DROP CONSTRAINT IF EXISTS video_stats_video_id_fkey;

CREATE OR REPLACE FUNCTION videos_derived_deleted() RETURNS trigger
LANGUAGE plpgsql
SET enable_seqscan = off
SET jit = off
AS $$
DECLARE
    ids BIGINT[] := ARRAY(SELECT id FROM gone);
BEGIN
    DELETE FROM video_stats WHERE video_id = ANY (ids);
    DELETE FROM video_search WHERE video_id = ANY (ids);
    DELETE FROM video_velocity_order WHERE video_id = ANY (ids);
    RETURN NULL;
END
$$;

-- A truncation that names the snapshots itself has emptied them already,
-- and may not truncate them again from within.
CREATE OR REPLACE FUNCTION videos_derived_truncated() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM video_stats) THEN
        TRUNCATE video_stats;
    END IF;
    TRUNCATE video_search, video_velocity_order;
    RETURN NULL;
END
$$;

-- Snapshots of videos deleted while no key was there to take them along
-- (none, unless the key was missing).
DELETE FROM video_stats s WHERE NOT EXISTS (SELECT 1 FROM videos v WHERE v.id = s.video_id);
