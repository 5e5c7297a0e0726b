-- Less to write for every video a scan stores.
--
-- video_search and video_velocity_order are derived from the videos and
-- written only by the videos' own triggers, so a foreign key on them
-- checked nothing a trigger had not just read, at one lookup of the video
-- per row written (thousands on a deep first scan). What the keys did
-- besides, removing a deleted video's rows, is done for a whole statement
-- at once: one delete per table from the deleted rows, also when a
-- channel's removal takes its videos along; a truncation of the videos
-- empties both. The deletes probe the tables' primary keys with the ids
-- as one array, a plan kept for the connection that stays linear in the
-- rows deleted whatever statement came first (a join with the deleted
-- rows would keep the plan of the first delete: after a mass delete, a
-- hash join reading the whole table for every later delete of one
-- video).
ALTER TABLE video_search DROP CONSTRAINT IF EXISTS video_search_video_id_fkey;
ALTER TABLE video_velocity_order DROP CONSTRAINT IF EXISTS video_velocity_order_video_id_fkey;

CREATE OR REPLACE FUNCTION videos_derived_deleted() RETURNS trigger
LANGUAGE plpgsql
SET enable_seqscan = off
SET jit = off
AS $$
DECLARE
    ids BIGINT[] := ARRAY(SELECT id FROM gone);
BEGIN
    DELETE FROM video_search WHERE video_id = ANY (ids);
    DELETE FROM video_velocity_order WHERE video_id = ANY (ids);
    RETURN NULL;
END
$$;

CREATE OR REPLACE FUNCTION videos_derived_truncated() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    TRUNCATE video_search, video_velocity_order;
    RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER videos_derived_del AFTER DELETE ON videos
    REFERENCING OLD TABLE AS gone
    FOR EACH STATEMENT EXECUTE FUNCTION videos_derived_deleted();
CREATE OR REPLACE TRIGGER videos_derived_trunc AFTER TRUNCATE ON videos
    FOR EACH STATEMENT EXECUTE FUNCTION videos_derived_truncated();

-- Rows of videos deleted while no key was there to take them along (none,
-- unless the keys were missing).
DELETE FROM video_search s WHERE NOT EXISTS (SELECT 1 FROM videos v WHERE v.id = s.video_id);
DELETE FROM video_velocity_order o WHERE NOT EXISTS (SELECT 1 FROM videos v WHERE v.id = o.video_id);

-- New videos get their velocity order rows by a plain insert. Their ids
-- are new, so no row can be there unless another trigger of the same
-- statement (a new snapshot old enough to serve as reference) wrote it
-- already, from the same view and the same data; such a row is left as
-- it is. An insert that may turn into an update costs about a third more
-- per row, which a deep first scan paid thousands of times. Changed
-- videos and snapshots keep the refresh that updates.
CREATE OR REPLACE FUNCTION video_velocity_order_new_videos() RETURNS trigger
LANGUAGE plpgsql
SET plan_cache_mode = force_generic_plan
SET enable_seqscan = off
SET jit = off
AS $$
DECLARE
    ids BIGINT[] := ARRAY(SELECT id FROM changed);
BEGIN
    IF cardinality(ids) = 0 THEN
        RETURN NULL;
    END IF;
    INSERT INTO video_velocity_order (video_id, like_velocity)
    SELECT vv.video_id, COALESCE(vv.like_velocity, 0)
    FROM video_velocity vv
    WHERE vv.video_id = ANY (ids)
      AND NOT EXISTS (SELECT 1 FROM video_velocity_order o WHERE o.video_id = vv.video_id);
    RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER video_velocity_order_ins AFTER INSERT ON videos
    REFERENCING NEW TABLE AS changed
    FOR EACH STATEMENT EXECUTE FUNCTION video_velocity_order_new_videos();
